#include "update/install.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "host/console.h"
#include "update/agent.h"
#include "update/directory_lookup.h"
#include "update/package.h"
#include "update/signature.h"
#include "util/lazy_file.h"
#include "util/text.h"

namespace kx {

namespace {

using Path = char[LazyFile::kPathCapacity + kHomeDirectorySize];

const char* home_path(Module& m, const char* name, Path& out) {
    copy_bounded(out, home_file(m, name), sizeof out - 1);
    return out;
}

bool file_exists(Module& m, const char* path) {
    std::FILE* file = m.platform.open_file(path, "rb");
    if (file == nullptr) return false;
    std::fclose(file);
    return true;
}

bool read_whole_file(Module& m, const char* path, std::unique_ptr<uint8_t[]>& data, size_t& length, size_t limit) {
    std::FILE* file = m.platform.open_file(path, "rb");
    if (file == nullptr) return false;
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    bool ok = size >= 0 && size_t(size) <= limit && std::fseek(file, 0, SEEK_SET) == 0;
    if (ok) {
        data.reset(new (std::nothrow) uint8_t[size > 0 ? size_t(size) : 1]);
        length = size_t(size);
        ok = data && std::fread(data.get(), 1, length, file) == length;
    }
    std::fclose(file);
    return ok;
}

bool make_signature_check(Module& m, ModuleKind kind, int32_t version, SignatureCheck& check) {
    check.module_letter = module_letter(kind);
    check.platform_letter = platform_file_letter(m);
    check.version = static_cast<uint32_t>(version);
    return trusted_update_key(m, check.public_key);
}

// Nothing downloaded is installed without a key to check it against.
bool have_update_key(Module& m, ModuleKind kind, int32_t version) {
    SignatureCheck check;
    if (make_signature_check(m, kind, version, check)) return true;
    console_print(m, 1, "Update to %s version %d refused: no trusted update key (set kx_UpdateKey)",
                  kind == ModuleKind::agent ? "agent" : "client", int(version));
    return false;
}

// The library of a version may run only with the signature that came with
// its package, stored beside it when the package was unpacked.
bool library_is_signed(Module& m, ModuleKind kind, int32_t version) {
    SignatureCheck check;
    if (!make_signature_check(m, kind, version, check)) return false;
    char name[64];
    Path path;
    signature_name(m, kind, static_cast<uint32_t>(version), name, sizeof name);
    char text[2 * shared::kSignatureBytes + 2] = {};
    {
        LazyFile file(m.platform, "rb", "%s", home_path(m, name, path));
        if (file.read(text, sizeof text - 1) != 2 * shared::kSignatureBytes) return false;
    }
    uint8_t signature[shared::kSignatureBytes];
    if (!signature_from_hex(text, signature)) return false;
    library_name(m, kind, static_cast<uint32_t>(version), name, sizeof name);
    std::unique_ptr<uint8_t[]> library;
    size_t length = 0;
    if (!read_whole_file(m, home_path(m, name, path), library, length, shared::kMaxUnpackedSize)) return false;
    return verify_library_signature(check, signature, library.get(), length);
}

bool refuses_rollback(Module& m, ModuleKind kind, int32_t version) {
    const bool agent = kind == ModuleKind::agent;
    const int32_t current = agent ? m.agent.installed_version : KX_MODULE_VERSION;
    const int32_t wanted = agent ? m.handshake.wanted_agent_version : m.handshake.wanted_client_version;
    if (version >= current || version == wanted) return false;
    console_print(m, 1, "Update to %s version %d refused: older than version %d in place", agent ? "agent" : "client",
                  int(version), int(current));
    return true;
}

void remove_library(Module& m, ModuleKind kind, int32_t version) {
    char name[64];
    Path path;
    library_name(m, kind, static_cast<uint32_t>(version), name, sizeof name);
    m.platform.remove_file(home_path(m, name, path));
    signature_name(m, kind, static_cast<uint32_t>(version), name, sizeof name);
    m.platform.remove_file(home_path(m, name, path));
}

// Steps shared by both installers: unpack the version's package into its
// library, checked against the directory's record when security asks for
// it and always against the signature. 1 unpacked, 0 not unpacked, -1
// not possible.
int unpack_version(Module& m, ModuleKind kind, int32_t version) {
    VersionRecord record;
    UnpackChecks checks;
    if (m.settings.security != 0 && m.settings.lan == 0) {
        if (!find_version_record(m, kind, version, record)) return -1;
        checks.expected_size = record.size;
        checks.whole = &record.whole;
        checks.without_first = &record.without_first;
    }
    SignatureCheck signature;
    if (!make_signature_check(m, kind, version, signature)) return -1;
    uint8_t found[shared::kSignatureBytes];
    checks.signature = &signature;
    checks.signature_found = found;

    char name[64];
    Path package;
    Path library;
    package_name(m, kind, static_cast<uint32_t>(version), name, sizeof name);
    home_path(m, name, package);
    library_name(m, kind, static_cast<uint32_t>(version), name, sizeof name);
    home_path(m, name, library);
    const char* error = unpack_package(m.platform, package, library, checks);
    if (error == kMissingSignature || error == kBadSignature) {
        // A package that no trusted key signed is never tried again: the
        // server may send a good one in its place.
        console_print(m, 1, "Update refused: %s (%s)", error, package);
        m.platform.remove_file(package);
        return -1;
    }
    if (error != nullptr) return 0;

    char text[2 * shared::kSignatureBytes + 1];
    signature_to_hex(found, text);
    signature_name(m, kind, static_cast<uint32_t>(version), name, sizeof name);
    LazyFile file(m.platform, "wb", "%s", home_path(m, name, library));
    file.write(text, 2 * shared::kSignatureBytes, true);
    return 1;
}

int32_t ask_loaded_agent(Module& m, HostInterface* host) {
    kx_agent_entry_fn entry = agent_entry(m);
    if (entry == nullptr) return 0;
    m.agent_version = static_cast<int32_t>(entry(host, KX_AGENT_VERSION, 0, nullptr));
    if (m.agent_version > 0) m.agent.installed_version = m.agent_version;
    return m.agent_version;
}

}  // namespace

int32_t library_version(Module& m, HostInterface* host, const char* path, ModuleKind kind) {
    void* library = m.platform.load_library(path);
    if (library == nullptr) return 0;
    int32_t version = 0;
    if (kind == ModuleKind::agent) {
        if (auto entry = reinterpret_cast<kx_agent_entry_fn>(m.platform.find_routine(library, KX_AGENT_ENTRY))) {
            version = static_cast<int32_t>(entry(host, KX_AGENT_VERSION, 0, nullptr));
        }
    } else if (auto cb = reinterpret_cast<kx_cb_fn>(m.platform.find_routine(library, "cb"))) {
        version = static_cast<int32_t>(cb(host, KX_CB_VERSION, 0, 0, 0));
    }
    m.platform.free_library(library);
    return version;
}

int install_agent_version(Module& m, HostInterface* host, int32_t version, bool second_pass) {
    if (version < 1) {
        console_print(m, 0, "Invalid Agent Version Requested: %d", int(version));
        return -1;
    }
    if (version == m.agent_version) return 1;
    if (refuses_rollback(m, ModuleKind::agent, version) || !have_update_key(m, ModuleKind::agent, version)) return -1;

    unload_agent(m, host);
    m.agent.initialised = false;

    char name[64];
    Path library;
    library_name(m, ModuleKind::agent, static_cast<uint32_t>(version), name, sizeof name);
    home_path(m, name, library);
    if (file_exists(m, library) && library_is_signed(m, ModuleKind::agent, version) &&
        library_version(m, host, library, ModuleKind::agent) == version) {
        char agent[32];
        Path active;
        agent_file_name(m, agent, sizeof agent);
        if (copy_file(m.platform, library, home_path(m, agent, active), long(shared::kMaxUnpackedSize) + 1) != 0) {
            load_agent(m, host);
            if (ask_loaded_agent(m, host) == version) return 1;
            unload_agent(m, host);
        } else {
            console_print(m, 0, "ERROR Copying %s to kxag%s", library, m.platform.library_extension());
        }
    }
    if (second_pass) return -1;

    const int unpacked = unpack_version(m, ModuleKind::agent, version);
    if (unpacked <= 0) return unpacked;
    return install_agent_version(m, host, version, true);
}

int install_client_version(Module& m, HostInterface* host, int32_t version, bool second_pass) {
    if (version == KX_MODULE_VERSION) return 1;
    if (version < 1 || refuses_rollback(m, ModuleKind::client, version) ||
        !have_update_key(m, ModuleKind::client, version)) {
        return -1;
    }

    char name[64];
    Path library;
    Path staged;
    library_name(m, ModuleKind::client, static_cast<uint32_t>(version), name, sizeof name);
    home_path(m, name, library);
    new_client_file_name(m, name, sizeof name);
    home_path(m, name, staged);
    const bool signed_library = file_exists(m, library) && library_is_signed(m, ModuleKind::client, version);
    if (signed_library && copy_file(m.platform, library, staged, long(shared::kMaxUnpackedSize) + 1) != 0) {
        if (library_version(m, host, staged, ModuleKind::client) == version) {
            if (host != nullptr) host->new_module_ready = 1;
            unload_agent(m, host);
            return 1;
        }
        m.platform.remove_file(staged);
    }
    remove_library(m, ModuleKind::client, version);
    if (second_pass) return 0;

    const int unpacked = unpack_version(m, ModuleKind::client, version);
    if (unpacked <= 0) return unpacked;
    return install_client_version(m, host, version, true);
}

}  // namespace kx
