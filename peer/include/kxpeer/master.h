// The master server's side of the datagram link: answers a client's query
// with directory data scrambled with the client's random tag, sends files
// as a header and 1 KiB blocks, and resends a transfer from the block that
// a restart request asks for.
//
//   MasterServer master(directory_text);
//   master.offer_file("kxcl.db", content, /*compress=*/true);
//   for (const Bytes& d : master.answer(query_bytes)) deliver_to_client(d);
//   // the client's "restart <id> <block>" in the same way
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kxpeer/wire.h"

namespace kx::peer {

// ---- Formats -----------------------------------------------------------------

// Which of the client's two query texts arrived, and with what tag.
struct MasterQuery {
    bool files = false;   // the second query: send the files for the client
    std::string tag;      // the client's random tag
    int number = 0;       // 67 from the client
};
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

class MasterServer {
public:
    explicit MasterServer(std::string directory_text) : directory_text_(std::move(directory_text)) {}

    // A file that goes to every client that sends the second query.
    void offer_file(const std::string& name, const Bytes& content, bool compress);
    // Frame datagrams with four 0xFF bytes in front, as out-of-band packets.
    void set_oob(bool oob) { oob_ = oob; }

    // Answers one datagram from a client: the first query with directory
    // data, the second with each offered file (header, then every block), a
    // restart request with the blocks of its transfer from the one asked
    // for. Anything else gets nothing.
    std::vector<Bytes> answer(const Bytes& datagram);

    // A transfer of file to a client with that tag: its id and datagrams.
    uint32_t start_transfer(const std::string& tag, const MasterFile& file);
    std::vector<Bytes> transfer_datagrams(uint32_t transfer_id, int from_block) const;

    const std::vector<MasterQuery>& queries() const { return queries_; }
    const std::vector<RestartRequest>& restarts() const { return restarts_; }

private:
    struct Transfer {
        std::string tag;
        MasterFile file;
    };

    std::string directory_text_;
    std::vector<MasterFile> files_;
    std::map<uint32_t, Transfer> transfers_;
    uint32_t next_id_ = 0x4B580001;
    bool oob_ = false;
    std::vector<MasterQuery> queries_;
    std::vector<RestartRequest> restarts_;
};

}  // namespace kx::peer
