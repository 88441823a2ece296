// 'P' and 'X': the fingerprint of the machine's drives, as each game server
// may have it. No identifier leaves the machine: every server gets keyed
// digests of them, under a key made from a secret that never leaves the
// module's home and from what that server brings (the address the player
// joined it at and the key text it sends in its request). The same server
// gets the same values every time, so it can ban on them; two servers, or
// one server at two addresses, get unrelated values and cannot link the
// player; and since nobody outside holds the secret, a short serial cannot
// be found again by trying them all. Nothing under KX_SYSTEM 0.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/console.h"
#include "host/home_files.h"
#include "host/saved_file.h"
#include "kestrix/shared_values.h"
#include "protection/scan_engine.h"
#include "util/digest.h"
#include "util/secure_random.h"
#include "util/text.h"

namespace kx {

namespace {

constexpr size_t kSecretBytes = sizeof(ProtectionState::fingerprint_secret);

void hex_of(const uint8_t* bytes, size_t count, char* out) {
    static const char digits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < count; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    out[2 * count] = '\0';
}

// The secret kept in the home, made on first use from the secure source.
bool fingerprint_secret(Module& m) {
    ProtectionState& p = m.scans;
    if (p.fingerprint_secret_known) return true;
    char text[2 * kSecretBytes + 1] = {};
    if (std::FILE* file = m.platform.open_file(home_file(m, kFingerprintKeyFileName), "rb")) {
        const size_t got = std::fread(text, 1, sizeof text - 1, file);
        std::fclose(file);
        bool valid = got == sizeof text - 1;
        for (size_t i = 0; valid && i < got; ++i) valid = std::isxdigit(static_cast<unsigned char>(text[i])) != 0;
        if (valid) {
            for (size_t i = 0; i < kSecretBytes; ++i) p.fingerprint_secret[i] = uint8_t(parse_hex(text + 2 * i, 2));
            p.fingerprint_secret_known = true;
            return true;
        }
    }
    if (!secure_random(m.platform, p.fingerprint_secret, kSecretBytes)) return false;
    hex_of(p.fingerprint_secret, kSecretBytes, text);
    // Kept for this run even when the file cannot be written (save_file says so).
    save_file(m, home_file(m, kFingerprintKeyFileName), text, sizeof text - 1);
    p.fingerprint_secret_known = true;
    return true;
}

}  // namespace

void finish_drive_fingerprint(ScanContext& c) {
    char text[shared::kMaxMessageLength - 2];
    if (c.m.settings.system_reader == 0 || !fingerprint_secret(c.m)) {
        send_scan_result(c.m, c.host, c.run.job.selector, shared::kScanOff);
        return;
    }
    // This server's key: its address as the player joined it, and its text.
    char server_key_text[kScanArgumentSize];
    copy_bounded(server_key_text, c.run.job.argument, shared::kMaxFingerprintKey);
    std::string server = "drive fingerprint\n";
    server += c.m.server_address;
    server += ':' + std::to_string(c.m.server_port) + '\n' + trim_chars(server_key_text, " \t");
    uint8_t key[kDigestBytes];
    keyed_digest(c.m.scans.fingerprint_secret, kSecretBytes, server.data(), server.size(), key);

    std::vector<std::string> identifiers;
    c.m.platform.drive_identifiers(identifiers);
    std::sort(identifiers.begin(), identifiers.end());
    uint8_t value[kDigestBytes];
    char hex[2 * kDigestBytes + 1];
    if (c.run.job.selector == shared::kScanDriveDigest) {
        std::string joined;
        for (const std::string& id : identifiers) {
            if (!joined.empty()) joined += ' ';
            joined += id;
        }
        keyed_digest(key, sizeof key, joined.data(), joined.size(), value);
        hex_of(value, sizeof value, hex);
        copy_bounded(text, hex, sizeof text - 1);
    } else {
        // One value a drive, behind the kind of its file system or its letter.
        std::vector<std::string> values;
        for (const std::string& id : identifiers) {
            const size_t colon = id.find(':');
            keyed_digest(key, sizeof key, id.data(), id.size(), value);
            hex_of(value, sizeof value, hex);
            values.push_back((colon == std::string::npos ? std::string("-") : id.substr(0, colon)) + ':' + hex);
        }
        std::sort(values.begin(), values.end());
        std::string joined;
        for (const std::string& v : values) {
            if (!joined.empty()) joined += ' ';
            joined += v;
        }
        copy_bounded(text, joined.c_str(), sizeof text - 1);
    }
    spend(c, kListingUnits);
    send_scan_result(c.m, c.host, c.run.job.selector, text);
}

}  // namespace kx
