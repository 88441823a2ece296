// The master server's side of the datagram link: answers a client's query
// with directory data scrambled with the client's random tag, sends files
// as a header and 1 KiB blocks, and resends a transfer from the block that
// a restart request asks for. It faces the open network: every answer goes
// back to the sender within a byte budget per sender address, a restart is
// answered only for the address and port that started the transfer, whose
// id cannot be guessed, and what it remembers is bounded.
//
//   MasterServer master(directory_text);
//   master.offer_file("kxcl.db", content, /*compress=*/true);
//   auto answer = master.answer(datagram, DatagramSource{address, port}, now_ms);
//   for (const Bytes& d : answer.datagrams) send_to(address, port, d);
//   // the client's "restart <id> <block>" in the same way
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kxpeer/reply_budget.h"
#include "kxpeer/wire.h"

namespace kx::peer {

// ---- Formats -----------------------------------------------------------------

// Which of the client's two query texts arrived, and with what tag.
struct MasterQuery {
    bool files = false;   // the second query: send the files for the client
    std::string tag;      // the client's random tag
    int number = 0;       // 67 from the client
};
// The client's tag is 8 to 15 characters; a longer one is no query.
inline constexpr size_t kMaxMasterTagLength = 64;
// Reads a query text (a leading 0xFF 0xFF 0xFF 0xFF is skipped); none when
// the datagram is not one.
std::optional<MasterQuery> parse_master_query(const Bytes& datagram);

struct RestartRequest {
    uint32_t transfer_id = 0;
    int32_t block = 0;
};
std::optional<RestartRequest> parse_restart_request(const Bytes& datagram);

// Directory data: frame prefix "KX_1", then the text with its NUL, byte i
// XORed with tag[i mod tag length]. oob puts four 0xFF bytes in front.
Bytes directory_datagram(const std::string& tag, const std::string& text, bool oob = false);

// A file as it travels: the data as sent (compressed or not), the size
// after unpacking and the MD5 of the data as sent.
struct MasterFile {
    std::string name;
    Bytes sent;
    uint32_t full_size = 0;
    std::array<uint8_t, 16> digest{};
};
// compress: zlib at the default level; the client uncompresses when
// full_size differs from the size sent.
MasterFile make_master_file(const std::string& name, const Bytes& content, bool compress);

// "KX_C", the transfer id (BE), then the header or block scrambled with the
// tag from byte 4 of the body on.
Bytes file_header_datagram(const std::string& tag, uint32_t transfer_id, const MasterFile& file, bool oob = false);
Bytes file_block_datagram(const std::string& tag, uint32_t transfer_id, int32_t block, const Bytes& data,
                          bool oob = false);
// Any header or block, built by hand: body is what follows the transfer id,
// unscrambled ("ZQFH..." or "ZQFB...").
Bytes master_datagram(const std::string& tag, uint32_t transfer_id, const Bytes& body, bool oob = false);

// Block count of a transfer: size / 1024 rounded up.
int block_count(const MasterFile& file);
// Block i of the file (at most 1024 bytes; empty beyond the end).
Bytes file_block(const MasterFile& file, int block);

// ---- Name cache --------------------------------------------------------------

// One 8-byte entry of "kxns.dat" for a host name and an IPv4 address.
std::array<uint8_t, 8> name_cache_entry(const std::string& name, const std::array<uint8_t, 4>& address);
// The whole file for a list of names and addresses, in order.
Bytes name_cache_file(const std::vector<std::pair<std::string, std::array<uint8_t, 4>>>& entries);
// Writes the file; false when it cannot be written whole.
bool write_name_cache(const std::string& path,
                      const std::vector<std::pair<std::string, std::array<uint8_t, 4>>>& entries);

// ---- The server ----------------------------------------------------------------

// Where a datagram came from, as the server's socket reports it.
struct DatagramSource {
    std::string address;  // the sender's address as text; budgets are kept per address
    uint16_t port = 0;
    bool operator==(const DatagramSource& o) const { return address == o.address && port == o.port; }
    bool operator!=(const DatagramSource& o) const { return !(*this == o); }
};

struct MasterLimits {
    ReplyLimits replies;                  // bytes per sender address and window
    size_t max_transfers = 4096;          // held at once; the oldest goes first
    uint64_t transfer_lifetime_ms = 300000;  // a client asks again within seconds
    int max_restarts = 6;                 // answered per transfer; a client sends at most 6
};

// Entries of the query and restart logs kept for reading; older ones are
// only counted.
inline constexpr size_t kMasterLogKept = 64;

class MasterServer {
public:
    explicit MasterServer(std::string directory_text, const MasterLimits& limits = {});

    // A file that goes to every client that sends the second query. Every
    // transfer shares the offered bytes; none holds a copy.
    void offer_file(const std::string& name, const Bytes& content, bool compress);
    void offer_file(MasterFile file);
    // Frame datagrams with four 0xFF bytes in front, as out-of-band packets.
    void set_oob(bool oob) { oob_ = oob; files_answer_bytes_.reset(); }
    // Leaves block n of every file out of the answer to the second query,
    // so that a client has to ask for the rest again (-1: none).
    void leave_out_block(int n) { left_out_block_ = n; files_answer_bytes_.reset(); }

    struct StartedTransfer {
        uint32_t id = 0;
        std::string name;
        int blocks = 0;
    };
    struct Answer {
        enum class Asked { nothing, directory, files, restart };
        enum class Refusal {
            none,
            budget,            // the sender's address has no budget left for it
            unknown_transfer,  // a restart of no transfer held (or one expired)
            other_sender,      // a restart from another address or port than the query's
            restarts_used,     // a restart beyond the limit of its transfer
        };
        Asked asked = Asked::nothing;
        Refusal refusal = Refusal::none;
        std::vector<Bytes> datagrams;  // for the sender, nothing when refused
        uint64_t bytes = 0;            // their total
        MasterQuery query;             // asked directory or files
        RestartRequest restart;        // asked restart
        std::vector<StartedTransfer> transfers;  // asked files: one per offered file
    };

    // Answers one datagram from a client: the first query with directory
    // data, the second with each offered file (header, then every block), a
    // restart request from the transfer's own sender with the blocks of its
    // transfer from the one asked for. An answer goes out whole or not at
    // all: a client cannot use a transfer cut short. Anything else gets
    // nothing. now_ms: a clock in milliseconds that never goes back.
    Answer answer(const Bytes& datagram, const DatagramSource& from, uint64_t now_ms);

    // A transfer of file to the client at `to` with that tag: its id and
    // datagrams (for building transfers by hand; answer() makes its own).
    uint32_t start_transfer(const std::string& tag, const MasterFile& file, const DatagramSource& to = {},
                            uint64_t now_ms = 0);
    std::vector<Bytes> transfer_datagrams(uint32_t transfer_id, int from_block) const;

    // Bytes of the answer to the first and to the second query (the tag does
    // not change them): the budget per address must hold both for a client
    // to get its files.
    uint64_t directory_answer_bytes() const;
    uint64_t files_answer_bytes() const;

    const ReplyBudget& budget() const { return budget_; }
    size_t transfers() const { return transfers_.size(); }
    // The last kMasterLogKept queries and restart requests read, and how many in all.
    const std::deque<MasterQuery>& queries() const { return queries_; }
    const std::deque<RestartRequest>& restarts() const { return restarts_; }
    uint64_t query_count() const { return query_count_; }
    uint64_t restart_count() const { return restart_count_; }

private:
    struct Transfer {
        std::string tag;
        std::shared_ptr<const MasterFile> file;
        DatagramSource to;
        uint64_t started = 0;
        int restarts = 0;
    };

    uint32_t new_transfer_id() const;
    uint32_t add_transfer(Transfer transfer);
    void expire(uint64_t now_ms);
    std::vector<Bytes> files_datagrams(const std::string& tag, const std::vector<uint32_t>& ids) const;

    std::string directory_text_;
    MasterLimits limits_;
    ReplyBudget budget_;
    std::vector<std::shared_ptr<const MasterFile>> files_;
    std::map<uint32_t, Transfer> transfers_;
    std::deque<std::pair<uint64_t, uint32_t>> transfer_order_;  // (started, id), oldest first
    bool oob_ = false;
    int left_out_block_ = -1;
    mutable std::optional<uint64_t> files_answer_bytes_;
    std::deque<MasterQuery> queries_;
    std::deque<RestartRequest> restarts_;
    uint64_t query_count_ = 0;
    uint64_t restart_count_ = 0;
};

}  // namespace kx::peer
