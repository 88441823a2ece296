// Files that master servers send in blocks, as the master link collects
// them. The update subsystem walks the table on every work pass, completes
// the records whose blocks are all present and releases them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace kx {

// File transfers from the master servers: header "ZQFH", blocks "ZQFB".
inline constexpr int kTransferBlockSize = 1024;
// A header announcing a larger size or full_size is ignored, so a hostile
// datagram cannot make the module allocate what it likes. Real module
// packages and directory files stay far below it.
inline constexpr uint32_t kMaxTransferSize = 8u * 1024u * 1024u;
// Transfers open at once. When all are in use, a header takes the place of
// one that has been idle for kTransferIdleMs (the update subsystem gives up
// incomplete files after as long); otherwise it is ignored.
inline constexpr int kMaxTransfers = 8;
inline constexpr uint32_t kTransferIdleMs = 120000;
inline constexpr int kTransferNameSize = 256;     // 255 characters and NUL
inline constexpr int kRestartAddressSize = 32;    // 31 characters and NUL

struct TransferRecord {
    uint32_t transfer_id = 0;       // chosen by the master, non-zero; 0 = free record
    uint32_t full_size = 0;         // size after unpacking; differs from size when compressed
    int32_t size = 0;               // bytes as transmitted
    int32_t block_count = 0;        // size / 1024 rounded up
    int32_t blocks_received = 0;    // blocks stored (a repeated block counts again)
    uint32_t last_activity = 0;     // tick of the header or the last stored block
    uint32_t last_restart = 0;      // tick of the last restart request; 0 = none
    uint8_t digest[16] = {};        // MD5 of the transmitted data
    uint16_t restart_port = 0;
    int32_t highest_block = -1;     // highest block index seen
    int32_t restarts = 0;           // restart requests sent
    char file_name[kTransferNameSize] = {};
    std::unique_ptr<uint8_t[]> data;  // size + 1 zeroed bytes, from the first stored block
    char restart_address[kRestartAddressSize] = {};
};

// The transfer records. Free records (transfer_id 0) are reused before the
// table grows; it never holds more than kMaxTransfers records.
struct TransferTable {
    std::vector<TransferRecord> records;

    // The record of a transfer in progress, or null (id 0 is never found).
    TransferRecord* find(uint32_t transfer_id);
    // A fresh record in the first free slot (its old data released) or
    // appended; with kMaxTransfers in use, in place of the record idle the
    // longest if that is over kTransferIdleMs; else null.
    TransferRecord* add(uint32_t now);
    // Releases the data and frees the record for reuse.
    static void release(TransferRecord& record);
    // Records in use.
    int active() const;
};

}  // namespace kx
