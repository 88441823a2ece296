// kxpack: the package maker. It makes the vendor's signing key pair, turns
// a library of the agent or the client module into an update package signed
// with that key, and prints the directory record that describes the
// library, for the master servers' directory data.
//
//   kxpack keygen PUBLIC_FILE SECRET_FILE
//   kxpack pack --kind agent|client --version N [--platform L] --key SECRET_FILE
//               LIBRARY [OUT_DIR]
//   kxpack record --kind agent|client --version N [--platform L] LIBRARY
//   kxpack sign --kind agent|client --version N [--platform L] --key SECRET_FILE
//               LIBRARY [SIGNATURE_FILE]
//
// "sign" writes the signature file that the module keeps beside an
// installed library and without which it never loads it (by default the
// library's name with ".sig" for its extension): what an installer puts
// beside the first agent, "kxag.sig" beside "kxag.so".
//
// Keys are hexadecimal text: 64 digits public (the module's kx_UpdateKey or
// the KX_UPDATE_PUBLIC_KEY build option), 128 digits secret. The secret file
// is created readable by its owner only; it never belongs in a repository.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "kxpeer/update.h"
#include "pack_os.h"

namespace {

using kx::peer::Bytes;

int usage() {
    std::fprintf(stderr,
                 "usage: kxpack keygen PUBLIC_FILE SECRET_FILE\n"
                 "       kxpack pack --kind agent|client --version N [--platform L] --key SECRET_FILE LIBRARY [OUT_DIR]\n"
                 "       kxpack record --kind agent|client --version N [--platform L] LIBRARY\n"
                 "       kxpack sign --kind agent|client --version N [--platform L] --key SECRET_FILE LIBRARY "
                 "[SIGNATURE_FILE]\n");
    return 2;
}

bool read_file(const std::string& path, Bytes& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool write_file(const std::string& path, const std::string& text, bool secret) {
    if (secret) {
        if (std::FILE* existing = std::fopen(path.c_str(), "rb")) {  // never over an existing key
            std::fclose(existing);
            return false;
        }
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) return false;
        kxpack::os::make_owner_only(path);
        const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
        return std::fclose(file) == 0 && ok;
    }
    std::ofstream out(path, std::ios::binary);
    out << text;
    return bool(out);
}

int keygen(int argc, char** argv) {
    if (argc != 4) return usage();
    const kx::peer::UpdateKeyPair pair = kx::peer::make_update_key_pair();
    if (!write_file(argv[3], kx::peer::to_hex(pair.secret_key) + "\n", true)) {
        std::fprintf(stderr, "kxpack: cannot create %s (it must not exist yet)\n", argv[3]);
        return 1;
    }
    if (!write_file(argv[2], kx::peer::to_hex(pair.public_key) + "\n", false)) {
        std::fprintf(stderr, "kxpack: cannot write %s\n", argv[2]);
        return 1;
    }
    std::printf("public key %s\n", kx::peer::to_hex(pair.public_key).c_str());
    return 0;
}

struct Options {
    kx::peer::PackageInfo info;
    bool kind_given = false;
    bool version_given = false;
    std::string key_file;
    std::string library;
    std::string out_dir;  // the second positional argument, if any
};

bool parse_options(int argc, char** argv, Options& o) {
    int positional = 0;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--kind" && has_value) {
            const std::string kind = argv[++i];
            if (kind != "agent" && kind != "client") return false;
            o.info.module_letter = kind == "agent" ? 'a' : 'c';
            o.kind_given = true;
        } else if (arg == "--version" && has_value) {
            char* end = nullptr;
            const unsigned long v = std::strtoul(argv[++i], &end, 10);
            if (*end != '\0' || v == 0 || v > 999999) return false;
            o.info.version = static_cast<uint32_t>(v);
            o.version_given = true;
        } else if (arg == "--platform" && has_value) {
            const std::string letter = argv[++i];
            if (letter.size() != 1) return false;
            o.info.platform_letter = static_cast<char>(std::tolower(static_cast<unsigned char>(letter[0])));
        } else if (arg == "--key" && has_value) {
            o.key_file = argv[++i];
        } else if (!arg.empty() && arg[0] != '-' && positional == 0) {
            o.library = arg;
            ++positional;
        } else if (!arg.empty() && arg[0] != '-' && positional == 1) {
            o.out_dir = arg;
            ++positional;
        } else {
            return false;
        }
    }
    return o.kind_given && o.version_given && !o.library.empty();
}

int record(int argc, char** argv) {
    Options o;
    Bytes library;
    if (!parse_options(argc, argv, o)) return usage();
    if (!read_file(o.library, library) || library.empty()) {
        std::fprintf(stderr, "kxpack: cannot read %s\n", o.library.c_str());
        return 1;
    }
    std::printf("%s", kx::peer::directory_file_record(library, o.info).c_str());
    return 0;
}

// The library and the secret key that pack and sign both need.
bool read_signing_inputs(const Options& o, Bytes& library, kx::peer::UpdateSecretKey& secret) {
    if (!read_file(o.library, library) || library.empty()) {
        std::fprintf(stderr, "kxpack: cannot read %s\n", o.library.c_str());
        return false;
    }
    Bytes key_text;
    std::string hex;
    if (read_file(o.key_file, key_text)) hex.assign(key_text.begin(), key_text.end());
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r' || hex.back() == ' ')) hex.pop_back();
    if (!kx::peer::from_hex(hex, secret.data(), secret.size())) {
        std::fprintf(stderr, "kxpack: %s does not hold a secret key (128 hex digits)\n", o.key_file.c_str());
        return false;
    }
    return true;
}

int sign(int argc, char** argv) {
    Options o;
    Bytes library;
    kx::peer::UpdateSecretKey secret{};
    if (!parse_options(argc, argv, o) || o.key_file.empty()) return usage();
    if (!read_signing_inputs(o, library, secret)) return 1;
    std::string path = o.out_dir;
    if (path.empty()) {
        const size_t slash = o.library.find_last_of("/\\");
        const size_t dot = o.library.rfind('.');
        path = (dot != std::string::npos && (slash == std::string::npos || dot > slash) ? o.library.substr(0, dot)
                                                                                         : o.library) +
               ".sig";
    }
    const auto signature = kx::peer::sign_library(secret, o.info, library);
    if (!write_file(path, kx::peer::signature_file_text(signature, o.info.version), false)) {
        std::fprintf(stderr, "kxpack: cannot write %s\n", path.c_str());
        return 1;
    }
    std::printf("wrote %s\n", path.c_str());
    return 0;
}

int pack(int argc, char** argv) {
    Options o;
    Bytes library;
    kx::peer::UpdateSecretKey secret{};
    if (!parse_options(argc, argv, o) || o.key_file.empty()) return usage();
    if (!read_signing_inputs(o, library, secret)) return 1;
    kx::peer::PackageOptions options;
    options.secret_key = &secret;
    const std::string path = (o.out_dir.empty() ? std::string(".") : o.out_dir) + "/" +
                             kx::peer::package_file_name(o.info);
    if (!write_file(path, kx::peer::write_package(library, o.info, options), false)) {
        std::fprintf(stderr, "kxpack: cannot write %s\n", path.c_str());
        return 1;
    }
    std::printf("wrote %s\n%s", path.c_str(), kx::peer::directory_file_record(library, o.info).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string command = argv[1];
    try {
        if (command == "keygen") return keygen(argc, argv);
        if (command == "pack") return pack(argc, argv);
        if (command == "record") return record(argc, argv);
        if (command == "sign") return sign(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kxpack: %s\n", e.what());
        return 1;
    }
    return usage();
}
