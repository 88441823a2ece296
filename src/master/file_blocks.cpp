#include <algorithm>
#include <cstring>
#include <new>

#include "host/console.h"
#include "host/sent_log.h"
#include "kestrix/shared_values.h"
#include "master/master_link.h"
#include "util/byte_reader.h"
#include "util/text.h"
#include "util/ticks.h"

namespace kx {

namespace {

// Enough for a block datagram and for a header with the longest name; the
// rest of a longer datagram is never read.
constexpr int kReadLimit = shared::kFileBlockHeaderLength + kTransferBlockSize;
static_assert(kReadLimit >= shared::kFileHeaderLength + kTransferNameSize);
constexpr int32_t kUnknownNoticeIntervalMs = 10000;

// The first bytes of a datagram, unscrambled in a copy so that the router's
// buffer stays as it came; length is the datagram's whole length.
struct MasterDatagram {
    uint8_t bytes[kReadLimit];
    int copied = 0;
    int length = 0;

    MasterDatagram(const uint8_t* data, int n, const char* tag) : copied(std::min(n, kReadLimit)), length(n) {
        std::memcpy(bytes, data, size_t(copied));
        const size_t tag_length = std::strlen(tag);
        // A datagram of four bytes carries nothing scrambled.
        if (n < 5 || tag_length == 0) return;
        for (int j = 4; j < copied; ++j) {
            bytes[j] = static_cast<uint8_t>(bytes[j] ^ uint8_t(tag[size_t(j + shared::kMasterTagOffset) % tag_length]));
        }
    }
    ByteReader reader(int from) const {
        ByteReader r(bytes, size_t(copied));
        r.skip(size_t(from));
        return r;
    }
};

void receive_header(Module& m, const MasterDatagram& d, uint32_t id) {
    TransferTable& table = m.master.transfers;
    if (table.find(id) != nullptr) return;  // its blocks keep going to the first record
    ByteReader r = d.reader(8);
    const uint32_t full_size = r.read_u32_be();
    const uint32_t size = r.read_u32_be();
    uint8_t digest[16];
    r.read_bytes(digest, sizeof digest);
    if (!r.ok()) return;
    // Sizes are capped before anything is allocated for them.
    if (size > kMaxTransferSize || full_size > kMaxTransferSize) return;

    const uint32_t now = m.platform.tick();
    TransferRecord* record = table.add(now);
    if (record == nullptr) return;
    record->transfer_id = id;
    record->full_size = full_size;
    record->size = static_cast<int32_t>(size);
    record->block_count = static_cast<int32_t>((size + kTransferBlockSize - 1) / kTransferBlockSize);
    record->last_activity = now;
    std::memcpy(record->digest, digest, sizeof digest);
    if (m.datagram_from_socket) {
        // Through the module's socket: back to the master that sent the header.
        copy_bounded(record->restart_address, m.datagram_sender.address, kRestartAddressSize - 1);
        record->restart_port = m.datagram_sender.port;
    } else {
        copy_bounded(record->restart_address, m.master.reply_address, kRestartAddressSize - 1);
        record->restart_port = m.master.reply_port;
    }
    int n = 0;
    while (n < kTransferNameSize - 1 && r.remaining > 0) {
        const char c = static_cast<char>(r.read_u8());
        if (c == '\0') break;
        record->file_name[n++] = c;
    }
    record->file_name[n] = '\0';
}

void request_restart(Module& m, TransferRecord& record, int32_t next, uint32_t now) {
    if (record.last_restart != 0 && elapsed_ticks(now, record.last_restart) <= int32_t(kRestartIntervalMs)) return;
    if (record.restarts >= kMaxRestarts) {
        TransferTable::release(record);  // given up
        return;
    }
    char text[64];
    int length = format_bounded(text, sizeof text, shared::kRestartRequestFormat,
                                static_cast<int>(record.transfer_id), static_cast<int>(next));
    if (length < 0) length = int(std::strlen(text));
    HostInterface* host = m.host;
    if (host != nullptr && host->host_send_to != nullptr && record.restart_address[0] != '\0') {
        host->host_send_to(record.restart_address, record.restart_port, length + 1, text);
        count_outbound(m.link, now, static_cast<uint32_t>(length + 1));
        char to[48];
        format_bounded(to, sizeof to, "%s:%u", record.restart_address, unsigned(record.restart_port));
        record_master_datagram(m, to, "master restart request", text, length + 1);
    }
    record.restarts += 1;
    record.last_restart = now;
}

void receive_block(Module& m, const MasterDatagram& d, uint32_t id) {
    TransferRecord* record = m.master.transfers.find(id);
    if (record == nullptr) return;
    ByteReader r = d.reader(8);
    const int32_t block = static_cast<int32_t>(r.read_u32_be());
    if (!r.ok()) return;
    const int32_t next = record->highest_block + 1;
    const uint32_t now = m.platform.tick();
    if (block > next) {
        request_restart(m, *record, next, now);  // the out-of-order block is not stored
        return;
    }
    if (block > record->highest_block) record->highest_block = block;
    record->last_activity = now;

    // Bounds in 64-bit arithmetic: a negative or too high index stores
    // nothing, whatever a 32-bit sum would wrap to.
    uint64_t length = uint64_t(d.length - shared::kFileBlockHeaderLength);
    if (d.length - shared::kFileBlockHeaderLength < 1 || block < 0) return;
    const uint64_t offset = uint64_t(block) * kTransferBlockSize;
    const uint64_t size = uint64_t(uint32_t(record->size));
    if (offset >= size) return;
    if (offset + length > size) length = size - offset;
    if (length < 1 || length > uint64_t(kTransferBlockSize)) return;

    record->blocks_received += 1;
    if (!record->data) {
        record->data.reset(new (std::nothrow) uint8_t[size + 1]());
        if (!record->data) return;
    }
    r.read_bytes(record->data.get() + offset, size_t(length));
}

// Anyone can send datagrams to the module's socket, tens of thousands a
// second: one line per datagram would fill the console and the log.
void note_unknown_data(Module& m, int length) {
    MasterState& s = m.master;
    const uint32_t now = m.platform.tick();
    if (s.unknown_notice_tick != 0 && elapsed_ticks(now, s.unknown_notice_tick) < kUnknownNoticeIntervalMs) {
        s.unknown_left_out += 1;
        return;
    }
    s.unknown_notice_tick = now == 0 ? 1 : now;
    console_print(m, 0, "Unknown data received len=%d", length);
    if (s.unknown_left_out > 0) {
        console_print(m, 0, "(%lu more unknown datagram%s not shown)", static_cast<unsigned long>(s.unknown_left_out),
                      s.unknown_left_out == 1 ? "" : "s");
        s.unknown_left_out = 0;
    }
}

}  // namespace

void receive_master_datagram(Module& m, int length, const uint8_t* data) {
    if (data == nullptr || length < 4) return;  // no identity, nothing to do
    const MasterDatagram d(data, length, m.random_tag);
    ByteReader r = d.reader(0);
    const uint32_t id = r.read_u32_be();  // never scrambled
    if (id == 0) return;
    char kind[4] = {};
    r.read_bytes(kind, sizeof kind);
    if (r.ok() && std::memcmp(kind, shared::kFileHeaderTag, 4) == 0) {
        receive_header(m, d, id);
    } else if (r.ok() && std::memcmp(kind, shared::kFileBlockTag, 4) == 0) {
        receive_block(m, d, id);
    } else {
        note_unknown_data(m, length);
    }
}

}  // namespace kx
