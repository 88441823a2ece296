/*
 * Brings a wanted version of the agent or client from its package in the home directory to a
 * checked library and then to the file that gets loaded. Each installer tries the library of that
 * version first; if that fails it unpacks the package and calls itself once more with second_pass
 * set, which ends the recursion. The agent's path can also be taken in three calls:
 * unpack_agent_alone, install_agent_files_alone, then install_agent_version, linked by
 * m.agent.files_installed. A library's code is run only after its signature check.
 */
#include "update/install.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "host/console.h"
#include "host/step_timer.h"
#include "update/agent.h"
#include "update/directory_lookup.h"
#include "update/package.h"
#include "update/signature.h"
#include "update/signed_library.h"
#include "update/version_floor.h"
#include "util/lazy_file.h"
#include "util/text.h"

namespace kx {

namespace {

using Path = char[LazyFile::kPathCapacity + kHomeDirectorySize];

// Copies the path into the caller's buffer, so that several can be held at once, as package and
// library are in unpack_version.
const char* home_path(Module& m, const char* name, Path& out) {
    copy_bounded(out, home_file(m, name), sizeof out - 1);
    return out;
}

bool make_signature_check(Module& m, ModuleKind kind, int32_t version, SignatureCheck& check) {
    check.module_letter = module_letter(kind);
    check.platform_letter = platform_file_letter(m);
    check.version = static_cast<uint32_t>(version);
    // False means no trusted key; the other fields are filled in either way.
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

const char* kind_name(ModuleKind kind) { return kind == ModuleKind::agent ? "agent" : "client"; }

// Older than a version installed before: only with the directory's or the
// player's consent, and never silently (the consent is named once, on the
// first pass).
bool refuses_rollback(Module& m, ModuleKind kind, int32_t version, bool second_pass) {
    // Only Downgrade::refused gives true. The two consents differ just in their message, which the
    // second pass leaves out.
    switch (downgrade_of(m, kind, version)) {
        case Downgrade::none:
            return false;
        case Downgrade::listed:
            if (!second_pass) {
                console_print(m, 0, "Installing %s version %d, older than version %d: the directory lists it",
                              kind_name(kind), int(version), int(version_floor(m, kind)));
            }
            return false;
        case Downgrade::allowed:
            if (!second_pass) {
                console_print(m, 0, "Installing %s version %d, older than version %d: allowed by kx_AllowDowngrade",
                              kind_name(kind), int(version), int(version_floor(m, kind)));
            }
            return false;
        case Downgrade::refused:
            break;
    }
    console_print(m, 1, "Update to %s version %d refused: older than version %d installed before", kind_name(kind),
                  int(version), int(version_floor(m, kind)));
    return true;
}

void remove_library(Module& m, ModuleKind kind, int32_t version) {
    char name[64];
    Path path;
    library_name(m, kind, static_cast<uint32_t>(version), name, sizeof name);
    remove_signed_library(m, home_path(m, name, path));
}

// Steps shared by both installers: unpack the version's package into its
// library, checked against the directory's record when security asks for
// it and always against the signature. 1 unpacked, 0 not unpacked, -1
// not possible.
int unpack_version(Module& m, ModuleKind kind, int32_t version) {
    VersionRecord record;
    UnpackChecks checks;
    // Without security, or in LAN mode, the size and digest checks stay unset and the signature is
    // still required.
    if (m.settings.security != 0 && m.settings.lan == 0) {
        if (!find_version_record(m, kind, version, record)) return -1;
        checks.expected_size = record.size;
        // These point into record, which must outlive the unpack_package call.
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
    if (error == kCannotOpenTarget) console_print(m, 1, "ERROR: Cannot write %s; the old file is kept", library);
    if (error != nullptr) return 0;
    // found was filled while unpacking. If it cannot be written beside the library the result is
    // 0, since a library without its signature will not load.
    return write_signature(m, library, found, version) ? 1 : 0;
}

// Updates m.agent_version from the answer. Without an agent entry it returns 0 and leaves the old
// version standing, so callers compare the result, not the field.
int32_t ask_loaded_agent(Module& m, HostInterface* host) {
    kx_agent_entry_fn entry = agent_entry(m);
    if (entry == nullptr) return 0;
    take_agent_version(m, entry(host, KX_AGENT_VERSION, 0, nullptr));
    return m.agent_version;
}

}  // namespace

// Loads the library beside whatever is in use, asks, and frees it again. Unlike ask_loaded_agent
// it leaves m.agent_version and the version floor alone.
int32_t library_version(Module& m, HostInterface* host, const char* path, ModuleKind kind, int32_t signed_version) {
    void* library = load_signed_library(m, path, kind, signed_version);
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

bool may_install(Module& m, ModuleKind kind, int32_t version) {
    return downgrade_of(m, kind, version) != Downgrade::refused;
}

// Example for version 1290 with only its package present: reading the library fails,
// unpack_version returns 1, and the second pass reads, installs and loads it. If the package has
// not arrived, unpack_version gives 0 and the caller may try again later.
int install_agent_version(Module& m, HostInterface* host, int32_t version, bool second_pass) {
    if (version < 1) {
        console_print(m, 0, "Invalid Agent Version Requested: %d", int(version));
        return -1;
    }
    if (version == m.agent_version) return 1;
    // The files installed by a call before, which named any consent: only
    // the load is left.
    if (m.agent.files_installed == version) {
        // Cleared before the load, so a failed load falls through to the full installation and is
        // not tried this way again.
        m.agent.files_installed = 0;
        // Checked again because the consent may have changed since the files were written.
        if (downgrade_of(m, ModuleKind::agent, version) != Downgrade::refused) {
            unload_agent(m, host);
            m.agent.initialised = false;
            m.agent.refusal_shown = false;
            load_agent(m, host);
            if (ask_loaded_agent(m, host) == version) return 1;
        }
    }
    // Both refusals come before the unload, so a version that may not be installed leaves the
    // running agent loaded. The rollback test goes first, so its refusal is the single message.
    if (refuses_rollback(m, ModuleKind::agent, version, second_pass) || !have_update_key(m, ModuleKind::agent, version)) {
        return -1;
    }

    // load_agent does nothing while a handle is set, so the old agent has to go first.
    unload_agent(m, host);
    m.agent.initialised = false;

    char name[64];
    Path library;
    library_name(m, ModuleKind::agent, static_cast<uint32_t>(version), name, sizeof name);
    home_path(m, name, library);
    SignedLibrary verified;
    // The order matters: the signature is checked before library_version loads the file and runs
    // its code.
    if (read_signed_library(m, library, ModuleKind::agent, version, verified) &&
        library_version(m, host, library, ModuleKind::agent, version) == version) {
        char agent[32];
        Path active;
        agent_file_name(m, agent, sizeof agent);
        if (install_signed_library(m, home_path(m, agent, active), ModuleKind::agent, verified)) {
            m.agent.refusal_shown = false;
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

// Makes its checks without printing, because install_agent_version repeats them and prints the
// reasons.
int unpack_agent_alone(Module& m, int32_t version) {
    KX_STEP("agent unpack");
    SignatureCheck check;
    if (version < 1 || version == m.agent_version || downgrade_of(m, ModuleKind::agent, version) == Downgrade::refused ||
        !make_signature_check(m, ModuleKind::agent, version, check)) {
        return kUnpackNotAlone;
    }
    char name[64];
    Path path;
    library_name(m, ModuleKind::agent, static_cast<uint32_t>(version), name, sizeof name);
    // Opening serves as the existence test. A library already there is left for
    // install_agent_files_alone to judge.
    if (std::FILE* unpacked = m.platform.open_file(home_path(m, name, path), "rb")) {
        std::fclose(unpacked);
        return kUnpackNotAlone;
    }
    package_name(m, ModuleKind::agent, static_cast<uint32_t>(version), name, sizeof name);
    std::FILE* package = m.platform.open_file(home_path(m, name, path), "rb");
    if (package == nullptr) return kUnpackNotAlone;
    std::fclose(package);
    const int unpacked = unpack_version(m, ModuleKind::agent, version);
    return unpacked == 1 ? kUnpackedAlone : unpacked;
}

int install_agent_files_alone(Module& m, HostInterface* host, int32_t version) {
    KX_STEP("agent files");
    SignatureCheck check;
    if (version < 1 || version == m.agent_version || m.agent.files_installed == version ||
        downgrade_of(m, ModuleKind::agent, version) == Downgrade::refused ||
        !make_signature_check(m, ModuleKind::agent, version, check)) {
        return kUnpackNotAlone;
    }
    char name[64];
    Path library;
    library_name(m, ModuleKind::agent, static_cast<uint32_t>(version), name, sizeof name);
    home_path(m, name, library);
    if (std::FILE* unpacked = m.platform.open_file(library, "rb")) {
        std::fclose(unpacked);
    } else {
        return kUnpackNotAlone;
    }
    // Refused was ruled out above, so this returns false and the result can be dropped.
    refuses_rollback(m, ModuleKind::agent, version, false);  // names the consent, once
    SignedLibrary verified;
    if (!read_signed_library(m, library, ModuleKind::agent, version, verified) ||
        library_version(m, host, library, ModuleKind::agent, version) != version) {
        return kUnpackNotAlone;  // the whole installation says what is wrong
    }
    // The agent stays unloaded when this returns; loading is left to a later call, even if the
    // write below fails.
    unload_agent(m, host);
    m.agent.initialised = false;
    char agent[32];
    Path active;
    agent_file_name(m, agent, sizeof agent);
    if (!install_signed_library(m, home_path(m, agent, active), ModuleKind::agent, verified)) return kUnpackNotAlone;
    // Set only once the file is written, as it makes install_agent_version skip straight to the
    // load.
    m.agent.files_installed = version;
    return kUnpackedAlone;
}

// Writes to a staged file under its own name, not over the running module. A failed second pass
// ends in 0 here, where the agent's installer gives -1.
int install_client_version(Module& m, HostInterface* host, int32_t version, bool second_pass) {
    if (version == KX_MODULE_VERSION) return 1;
    if (version < 1 || refuses_rollback(m, ModuleKind::client, version, second_pass) ||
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
    SignedLibrary verified;
    if (read_signed_library(m, library, ModuleKind::client, version, verified) &&
        install_signed_library(m, staged, ModuleKind::client, verified)) {
        // The staged copy itself is asked for its version. Only then is the host told, the agent
        // released and the floor raised, so a bad copy cannot raise the floor.
        if (library_version(m, host, staged, ModuleKind::client, version) == version) {
            if (host != nullptr) host->new_module_ready = 1;
            unload_agent(m, host);
            raise_version_floor(m, ModuleKind::client, version);
            return 1;
        }
        remove_signed_library(m, staged);
    }
    // Reached also when the library was simply missing. Removing it makes the unpacking start
    // afresh, and on the second pass leaves no failed library behind.
    remove_library(m, ModuleKind::client, version);
    if (second_pass) return 0;

    const int unpacked = unpack_version(m, ModuleKind::client, version);
    if (unpacked <= 0) return unpacked;
    return install_client_version(m, host, version, true);
}

}  // namespace kx
