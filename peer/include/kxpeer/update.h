// Updates as the far ends make them: update packages written from a
// library (signed with the vendor's key), the directory record that names
// a version's size and digests, and the game server's delivery of a file
// in pieces, with the client's requests taken apart.
//
//   UpdateKeyPair key = make_update_key_pair();
//   PackageInfo info{'a', 'l', 132};
//   std::string text = write_package(library, info, &key.secret_key);
//   UpdateDelivery delivery(package_file_name(info), Bytes(text.begin(), text.end()));
//   send(delivery.announcement()); for (int i = 0; i < delivery.piece_count(); ++i) send(delivery.piece(i));
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kxpeer/wire.h"

namespace kx::peer {

// ---- Keys and signatures (update_package.cpp) -------------------------------

using UpdatePublicKey = std::array<uint8_t, 32>;
using UpdateSecretKey = std::array<uint8_t, 64>;
using UpdateSignature = std::array<uint8_t, 64>;

struct UpdateKeyPair {
    UpdatePublicKey public_key{};
    UpdateSecretKey secret_key{};
};

// A fresh Ed25519 key pair. Tests and demos make their own; no secret key
// belongs in a repository.
UpdateKeyPair make_update_key_pair();

// Upper-case hexadecimal text of bytes, and back (either case; none when the
// text is not exactly 2 * size digits).
std::string to_hex(const uint8_t* bytes, size_t size);
template <size_t N>
std::string to_hex(const std::array<uint8_t, N>& bytes) {
    return to_hex(bytes.data(), N);
}
bool from_hex(const std::string& text, uint8_t* out, size_t size);

// What a package holds: the module letter ('a' agent, 'c' client), the
// platform letter (lower case) and the version.
struct PackageInfo {
    char module_letter = 'a';
    char platform_letter = 'l';
    uint32_t version = 0;
};

// The Ed25519 signature that the client checks: over the signing context,
// the two letters, the version (big-endian) and the library.
UpdateSignature sign_library(const UpdateSecretKey& key, const PackageInfo& info, const Bytes& library);

// The text of the signature file that the client keeps beside an installed
// library (named like it, with ".sig" for its extension) and without which
// it never loads it: what an installer puts beside the first agent.
std::string signature_file_text(const UpdateSignature& signature, uint32_t version);

// ---- Packages (update_package.cpp) ------------------------------------------

struct PackageOptions {
    const UpdateSecretKey* secret_key = nullptr;  // none: an unsigned package
    int level = -1;                               // zlib level; -1 = zlib's default
    size_t digits_per_line = 76;                  // hex digits per line of a data record
    size_t digits_per_record = 4096;              // a new "<p>" record after this many
};

// The package text ("<p>S..." header, data records, signature element) of
// a library. Records may span lines; the client reads them in any chunking.
std::string write_package(const Bytes& library, const PackageInfo& info, const PackageOptions& options = {});

// "la000132.htm": the name the package travels and is stored under.
std::string package_file_name(const PackageInfo& info);

// MD5 of bytes as 32 upper-case digits; and of the bytes without the first.
std::string md5_hex(const Bytes& bytes);
std::string md5_hex_without_first(const Bytes& bytes);

// The directory's file record for the library: "<p> F <A|C> <platform>
// <version> <size hex> <md5> <md5 without first byte>", upper case.
std::string directory_file_record(const Bytes& library, const PackageInfo& info);

// ---- Delivery from the game server (update_delivery.cpp) ---------------------

// One file sent to the client as an announcement ('G') and pieces ('H').
class UpdateDelivery {
public:
    UpdateDelivery(std::string name, Bytes file);

    Bytes announcement() const;
    int piece_count() const;
    // Piece n (0 <= n < piece_count()); empty outside that range.
    Bytes piece(int n) const;
    // Every piece from n on, as the server answers a request for piece n.
    std::vector<Bytes> pieces_from(int n) const;

    const std::string& name() const { return name_; }
    const Bytes& file() const { return file_; }

private:
    std::string name_;
    Bytes file_;
};

// "OUPD<module letter><number>": the client asks for piece number again, or
// cancels an unannounced stream with -1.
struct PieceRequest {
    char module_letter = 0;  // upper case as sent; '?' when the client knew none
    int piece = 0;
};
std::optional<PieceRequest> parse_piece_request(const Bytes& message);

// "E<platform> <wanted> <loaded>" (agent) or "F<platform> <wanted> <running>"
// (client module): the client has no package of the wanted version.
struct PackageRequest {
    char kind = 0;  // 'E' or 'F'
    char platform_letter = 0;
    int32_t wanted = 0;
    int32_t current = 0;
};
std::optional<PackageRequest> parse_package_request(const Bytes& message);

// 'P' and a text: the client's distress report.
std::optional<std::string> parse_distress(const Bytes& message);

// 'C', NUL: a package from the master servers arrived.
bool is_package_arrival(const Bytes& message);

}  // namespace kx::peer
