// Update packages and their signatures, as the vendor's package maker
// writes them.
#include <sodium.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "kestrix/shared_values.h"
#include "kxpeer/update.h"
#include "util/digest.h"
#include "util/text.h"

namespace kx::peer {

namespace {

void ensure_sodium() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
}

Bytes signed_message(const PackageInfo& info, const Bytes& library) {
    Bytes message(shared::kSignatureContext, shared::kSignatureContext + std::strlen(shared::kSignatureContext));
    message.push_back(static_cast<uint8_t>(info.module_letter));
    message.push_back(static_cast<uint8_t>(info.platform_letter));
    for (int shift = 24; shift >= 0; shift -= 8) message.push_back(static_cast<uint8_t>(info.version >> shift));
    message.insert(message.end(), library.begin(), library.end());
    return message;
}

std::string md5_of(const uint8_t* bytes, size_t size) {
    DigestState state;
    return digest_hex(digest_of(state, bytes, size, 0));
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

UpdateKeyPair make_update_key_pair() {
    ensure_sodium();
    UpdateKeyPair pair;
    crypto_sign_keypair(pair.public_key.data(), pair.secret_key.data());
    return pair;
}

std::string to_hex(const uint8_t* bytes, size_t size) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(2 * size);
    for (size_t i = 0; i < size; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 15]);
    }
    return text;
}

bool from_hex(const std::string& text, uint8_t* out, size_t size) {
    return text.size() == 2 * size && decode_hex_bytes(text.data(), out, size);
}

UpdateSignature sign_library(const UpdateSecretKey& key, const PackageInfo& info, const Bytes& library) {
    ensure_sodium();
    const Bytes message = signed_message(info, library);
    UpdateSignature signature{};
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), key.data());
    return signature;
}

std::string signature_file_text(const UpdateSignature& signature, uint32_t version) {
    char text[2 * shared::kSignatureBytes + 16];
    std::snprintf(text, sizeof text, shared::kSignatureFileFormat, to_hex(signature).c_str(), unsigned(version));
    return text;
}

std::string write_package(const Bytes& library, const PackageInfo& info, const PackageOptions& options) {
    uLongf packed_size = compressBound(library.size());
    Bytes packed(packed_size);
    if (compress2(packed.data(), &packed_size, library.data(), library.size(), options.level) != Z_OK) {
        throw std::runtime_error("zlib cannot pack the library");
    }
    packed.resize(packed_size);

    std::string text = "<html><body>\r\n";
    char header[128];
    std::snprintf(header, sizeof header, "%s%c%X %X ", shared::kPackageRecordMarker, shared::kPackageHeaderKind,
                  unsigned(packed.size()), unsigned(library.size()));
    text += header;
    text += md5_of(packed.data(), packed.size()) + " ";
    text += md5_of(packed.data() + (packed.empty() ? 0 : 1), packed.empty() ? 0 : packed.size() - 1);
    text += "</p>\r\n";

    const std::string digits = to_hex(packed.data(), packed.size());
    const size_t per_record = options.digits_per_record > 0 ? options.digits_per_record : digits.size();
    const size_t per_line = options.digits_per_line > 0 ? options.digits_per_line : per_record;
    for (size_t record = 0; record < digits.size(); record += per_record) {
        text += shared::kPackageRecordMarker;
        text += "\r\n";
        const size_t end = std::min(digits.size(), record + per_record);
        for (size_t line = record; line < end; line += per_line) {
            text += digits.substr(line, std::min(per_line, end - line));
            text += "\r\n";
        }
        text += "</p>\r\n";
    }
    if (options.secret_key != nullptr) {
        const UpdateSignature signature = sign_library(*options.secret_key, info, library);
        text += shared::kSignatureOpen + to_hex(signature) + shared::kSignatureClose + "\r\n";
    }
    text += "</body></html>\r\n";
    return text;
}

std::string package_file_name(const PackageInfo& info) {
    char name[32];
    std::snprintf(name, sizeof name, shared::kPackageNameFormat, info.platform_letter, info.module_letter, info.version);
    return name;
}

std::string md5_hex(const Bytes& bytes) { return md5_of(bytes.data(), bytes.size()); }

std::string md5_hex_without_first(const Bytes& bytes) {
    return bytes.empty() ? md5_of(bytes.data(), 0) : md5_of(bytes.data() + 1, bytes.size() - 1);
}

std::string directory_file_record(const Bytes& library, const PackageInfo& info) {
    char line[160];
    std::snprintf(line, sizeof line, "<p> F %c %c %u %X %s %s\r\n", upper(info.module_letter),
                  upper(info.platform_letter), info.version, unsigned(library.size()), md5_hex(library).c_str(),
                  md5_hex_without_first(library).c_str());
    return line;
}

}  // namespace kx::peer
