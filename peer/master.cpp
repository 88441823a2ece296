#include "kxpeer/master.h"

#include <sodium.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <cstdlib>
#include <cstring>

#include "kestrix/shared_values.h"
#include "util/digest.h"
#include "util/text.h"

namespace kx::peer {

namespace {

void put_be32(Bytes& out, uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put_prefix(Bytes& out, char kind, bool oob) {
    if (oob) out.insert(out.end(), 4, 0xFF);
    out.insert(out.end(), {'K', 'X', '_', static_cast<uint8_t>(kind)});
}

// The datagram's text without a leading 0xFF 0xFF 0xFF 0xFF, up to its NUL.
std::string datagram_text(const Bytes& datagram) {
    size_t start = 0;
    if (datagram.size() >= 4 && datagram[0] == 0xFF && datagram[1] == 0xFF && datagram[2] == 0xFF &&
        datagram[3] == 0xFF) {
        start = 4;
    }
    std::string text(datagram.begin() + long(start), datagram.end());
    const size_t nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);
    return text;
}

// The word before the first blank of a format: what names the datagram.
std::string leading_word(const char* format) {
    const std::string text = format;
    return text.substr(0, text.find(' '));
}

std::vector<std::string> split_words(const std::string& text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        const size_t start = i;
        while (i < text.size() && text[i] != ' ') ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

bool read_number(const std::string& word, long& value) {
    if (word.empty()) return false;
    char* end = nullptr;
    value = std::strtol(word.c_str(), &end, 10);
    return end != nullptr && *end == '\0';
}

}  // namespace

std::optional<MasterQuery> parse_master_query(const Bytes& datagram) {
    const std::vector<std::string> words = split_words(datagram_text(datagram));
    if (words.size() != 3) return std::nullopt;
    MasterQuery query;
    if (words[0] == leading_word(shared::kMasterFilesQueryFormat)) {
        query.files = true;
    } else if (words[0] != leading_word(shared::kMasterQueryFormat)) {
        return std::nullopt;
    }
    long number = 0;
    if (!read_number(words[2], number) || words[1].size() > kMaxMasterTagLength) return std::nullopt;
    query.tag = words[1];
    query.number = int(number);
    return query;
}

std::optional<RestartRequest> parse_restart_request(const Bytes& datagram) {
    const std::vector<std::string> words = split_words(datagram_text(datagram));
    long id = 0;
    long block = 0;
    if (words.size() != 3 || words[0] != leading_word(shared::kRestartRequestFormat) || !read_number(words[1], id) ||
        !read_number(words[2], block)) {
        return std::nullopt;
    }
    // The client prints the identity as a signed number.
    return RestartRequest{static_cast<uint32_t>(id), static_cast<int32_t>(block)};
}

Bytes directory_datagram(const std::string& tag, const std::string& text, bool oob) {
    Bytes out;
    put_prefix(out, shared::kDirectoryFrameKind, oob);
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t key = tag.empty() ? 0 : uint8_t(tag[i % tag.size()]);
        out.push_back(static_cast<uint8_t>(uint8_t(text[i]) ^ key));
    }
    return out;
}

MasterFile make_master_file(const std::string& name, const Bytes& content, bool compress) {
    MasterFile file;
    file.name = name;
    file.full_size = static_cast<uint32_t>(content.size());
    if (compress) {
        uLongf packed = compressBound(uLong(content.size()));
        file.sent.resize(packed);
        if (::compress(file.sent.data(), &packed, content.data(), uLong(content.size())) == Z_OK) {
            file.sent.resize(packed);
        } else {
            file.sent = content;
        }
    } else {
        file.sent = content;
    }
    DigestState state;
    digest_of(state, file.sent.data(), file.sent.size(), 0);
    std::memcpy(file.digest.data(), state.digest, 16);
    return file;
}

Bytes master_datagram(const std::string& tag, uint32_t transfer_id, const Bytes& body, bool oob) {
    Bytes out;
    put_prefix(out, shared::kMasterFrameKind, oob);
    put_be32(out, transfer_id);
    for (size_t k = 0; k < body.size(); ++k) {
        // Body byte k sits at offset 4 + k of what the client's router passes on.
        const size_t j = 4 + k;
        const uint8_t key = tag.empty() ? 0 : uint8_t(tag[(j + shared::kMasterTagOffset) % tag.size()]);
        out.push_back(static_cast<uint8_t>(body[k] ^ key));
    }
    return out;
}

Bytes file_header_datagram(const std::string& tag, uint32_t transfer_id, const MasterFile& file, bool oob) {
    Bytes body(shared::kFileHeaderTag, shared::kFileHeaderTag + 4);
    put_be32(body, file.full_size);
    put_be32(body, static_cast<uint32_t>(file.sent.size()));
    body.insert(body.end(), file.digest.begin(), file.digest.end());
    body.insert(body.end(), file.name.begin(), file.name.end());
    body.push_back(0);
    return master_datagram(tag, transfer_id, body, oob);
}

Bytes file_block_datagram(const std::string& tag, uint32_t transfer_id, int32_t block, const Bytes& data, bool oob) {
    Bytes body(shared::kFileBlockTag, shared::kFileBlockTag + 4);
    put_be32(body, static_cast<uint32_t>(block));
    body.insert(body.end(), data.begin(), data.end());
    return master_datagram(tag, transfer_id, body, oob);
}

int block_count(const MasterFile& file) {
    return int((file.sent.size() + shared::kMasterBlockSize - 1) / shared::kMasterBlockSize);
}

Bytes file_block(const MasterFile& file, int block) {
    if (block < 0) return {};
    const size_t start = size_t(block) * shared::kMasterBlockSize;
    if (start >= file.sent.size()) return {};
    const size_t end = std::min(file.sent.size(), start + shared::kMasterBlockSize);
    return Bytes(file.sent.begin() + long(start), file.sent.begin() + long(end));
}

std::array<uint8_t, 8> name_cache_entry(const std::string& name, const std::array<uint8_t, 4>& address) {
    std::string lower = name;
    for (char& c : lower) c = ascii_lower(c);
    DigestState state;
    digest_of(state, lower.data(), lower.size(), 0);
    std::array<uint8_t, 8> entry{};
    for (int i = 0; i < 4; ++i) {
        entry[size_t(i)] = state.digest[9 + i];
        entry[size_t(4 + i)] = static_cast<uint8_t>(address[size_t(i)] ^ state.digest[i]);
    }
    return entry;
}

Bytes name_cache_file(const std::vector<std::pair<std::string, std::array<uint8_t, 4>>>& entries) {
    Bytes out;
    for (const auto& [name, address] : entries) {
        const std::array<uint8_t, 8> entry = name_cache_entry(name, address);
        out.insert(out.end(), entry.begin(), entry.end());
    }
    return out;
}

bool write_name_cache(const std::string& path,
                      const std::vector<std::pair<std::string, std::array<uint8_t, 4>>>& entries) {
    const Bytes bytes = name_cache_file(entries);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool whole = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && whole;
}

namespace {

template <typename T>
void remember(std::deque<T>& log, const T& entry) {
    if (log.size() >= kMasterLogKept) log.pop_front();
    log.push_back(entry);
}

uint64_t total_bytes(const std::vector<Bytes>& datagrams) {
    uint64_t n = 0;
    for (const Bytes& d : datagrams) n += d.size();
    return n;
}

}  // namespace

MasterServer::MasterServer(std::string directory_text, const MasterLimits& limits)
    : directory_text_(std::move(directory_text)), limits_(limits), budget_(limits.replies) {
    // Transfer ids come from the system's secure source.
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
}

void MasterServer::offer_file(const std::string& name, const Bytes& content, bool compress) {
    offer_file(make_master_file(name, content, compress));
}

void MasterServer::offer_file(MasterFile file) {
    files_.push_back(std::make_shared<const MasterFile>(std::move(file)));
    files_answer_bytes_.reset();
}

uint32_t MasterServer::new_transfer_id() const {
    // Unguessable, so that only the client that received the header can name
    // the transfer; never 0, which the client reads as no transfer.
    uint32_t id = 0;
    do {
        randombytes_buf(&id, sizeof id);
    } while (id == 0 || transfers_.count(id) != 0);
    return id;
}

uint32_t MasterServer::add_transfer(Transfer transfer) {
    while (!transfers_.empty() && transfers_.size() >= limits_.max_transfers && !transfer_order_.empty()) {
        transfers_.erase(transfer_order_.front().second);
        transfer_order_.pop_front();
    }
    const uint32_t id = new_transfer_id();
    transfer_order_.emplace_back(transfer.started, id);
    transfers_.emplace(id, std::move(transfer));
    return id;
}

void MasterServer::expire(uint64_t now_ms) {
    while (!transfer_order_.empty() && now_ms - transfer_order_.front().first >= limits_.transfer_lifetime_ms) {
        transfers_.erase(transfer_order_.front().second);
        transfer_order_.pop_front();
    }
}

uint32_t MasterServer::start_transfer(const std::string& tag, const MasterFile& file, const DatagramSource& to,
                                      uint64_t now_ms) {
    return add_transfer(Transfer{tag, std::make_shared<const MasterFile>(file), to, now_ms, 0});
}

std::vector<Bytes> MasterServer::transfer_datagrams(uint32_t transfer_id, int from_block) const {
    std::vector<Bytes> out;
    const auto found = transfers_.find(transfer_id);
    if (found == transfers_.end()) return out;
    const Transfer& t = found->second;
    for (int b = std::max(from_block, 0); b < block_count(*t.file); ++b) {
        out.push_back(file_block_datagram(t.tag, transfer_id, b, file_block(*t.file, b), oob_));
    }
    return out;
}

std::vector<Bytes> MasterServer::files_datagrams(const std::string& tag, const std::vector<uint32_t>& ids) const {
    std::vector<Bytes> out;
    for (size_t i = 0; i < files_.size(); ++i) {
        const MasterFile& file = *files_[i];
        out.push_back(file_header_datagram(tag, ids[i], file, oob_));
        for (int b = 0; b < block_count(file); ++b) {
            if (b == left_out_block_) continue;
            out.push_back(file_block_datagram(tag, ids[i], b, file_block(file, b), oob_));
        }
    }
    return out;
}

uint64_t MasterServer::directory_answer_bytes() const {
    return directory_datagram("", directory_text_, oob_).size();
}

uint64_t MasterServer::files_answer_bytes() const {
    if (!files_answer_bytes_) {
        files_answer_bytes_ = total_bytes(files_datagrams("", std::vector<uint32_t>(files_.size(), 1)));
    }
    return *files_answer_bytes_;
}

MasterServer::Answer MasterServer::answer(const Bytes& datagram, const DatagramSource& from, uint64_t now_ms) {
    using Asked = Answer::Asked;
    using Refusal = Answer::Refusal;
    Answer out;
    expire(now_ms);
    if (std::optional<MasterQuery> query = parse_master_query(datagram)) {
        remember(queries_, *query);
        query_count_ += 1;
        out.query = *query;
        if (!query->files) {
            out.asked = Asked::directory;
            Bytes data = directory_datagram(query->tag, directory_text_, oob_);
            if (!budget_.take(from.address, data.size(), now_ms)) {
                out.refusal = Refusal::budget;
                return out;
            }
            out.bytes = data.size();
            out.datagrams.push_back(std::move(data));
            return out;
        }
        out.asked = Asked::files;
        // Sized before anything is built or held for the transfers.
        if (!budget_.take(from.address, files_answer_bytes(), now_ms)) {
            out.refusal = Refusal::budget;
            return out;
        }
        std::vector<uint32_t> ids;
        for (const auto& file : files_) {
            ids.push_back(add_transfer(Transfer{query->tag, file, from, now_ms, 0}));
            out.transfers.push_back(StartedTransfer{ids.back(), file->name, block_count(*file)});
        }
        out.datagrams = files_datagrams(query->tag, ids);
        out.bytes = total_bytes(out.datagrams);
        return out;
    }
    if (std::optional<RestartRequest> restart = parse_restart_request(datagram)) {
        remember(restarts_, *restart);
        restart_count_ += 1;
        out.asked = Asked::restart;
        out.restart = *restart;
        const auto found = transfers_.find(restart->transfer_id);
        if (found == transfers_.end()) {
            out.refusal = Refusal::unknown_transfer;
        } else if (found->second.to != from) {
            out.refusal = Refusal::other_sender;
        } else if (found->second.restarts >= limits_.max_restarts) {
            out.refusal = Refusal::restarts_used;
        } else {
            std::vector<Bytes> blocks = transfer_datagrams(restart->transfer_id, restart->block);
            if (!budget_.take(from.address, total_bytes(blocks), now_ms)) {
                out.refusal = Refusal::budget;
            } else {
                found->second.restarts += 1;
                out.bytes = total_bytes(blocks);
                out.datagrams = std::move(blocks);
            }
        }
        return out;
    }
    return out;
}

}  // namespace kx::peer
