#include "host/startup.h"

#include <cstring>
#include <string>
#include <vector>

#include "commands/config_files.h"
#include "host/callbacks.h"
#include "host/console.h"
#include "host/cycle.h"
#include "host/home_files.h"
#include "host/host_calls.h"
#include "master/directory.h"
#include "protection/scans.h"
#include "screenshot/fonts.h"
#include "update/agent.h"
#include "util/address.h"
#include "util/secure_random.h"
#include "util/text.h"
#include "host/step_timer.h"

namespace kx {

namespace {

constexpr uint32_t kMasterContactLead = 1680000;  // first master query 2 minutes after start
constexpr uint32_t kHalfMinuteLead = 31000;       // first half-minute work due at once
constexpr const char* kNoSecureRandomText = "ERROR: No secure random source; the client stays off";

// The separator is found by character: a folder that ends in a double-byte
// character whose second byte is 0x5C does not end in one.
void ensure_trailing_backslash(Module& m, char* text, size_t size) {
    const size_t n = std::strlen(text);
    if (n == 0 || !m.platform.ends_in_separator(text, n)) append_bounded(text, size, "\\");
}

// Length of the host's home_dir, read no further than the field.
size_t host_home_length(const HostInterface* host) { return strnlen(host->home_dir, KX_HOME_DIR_SIZE); }

// A home that another account owns or may write in could hand the module
// files (configuration, names, libraries) that the player never made.
bool home_is_private(Module& m, const char* bare) {
    std::string reason;
    if (m.platform.directory_is_private(bare, reason)) return true;
    if (!m.home_refusal_shown) {
        m.home_refusal_shown = true;
        console_print(m, 1, "ERROR: Home directory %s refused: %s; it must belong to you and be writable by you alone",
                      bare, reason.c_str());
    }
    return false;
}

bool establish_home_directory(Module& m, HostInterface* host) {
    char* home = m.home_directory;
    const size_t given = host_home_length(host);
    home[0] = '\0';
    if (given > size_t(kMaxHomeDirLength)) {
        // Cutting it would name another folder: use the default instead.
        console_print(m, 1, "Home directory of the host ignored: longer than %d characters", kMaxHomeDirLength);
    } else {
        copy_bounded(home, host->home_dir, given);
    }
    if (home[0] == '\0') {
        char value[kHostTextSize];
        if (read_cvar(host, "fs_homepath", value) != 0) {
            copy_bounded(value, m.platform.current_directory().c_str(), 255);
        }
        copy_bounded(home, value, kHomeDirectorySize - 1);
        ensure_trailing_backslash(m, home, kHomeDirectorySize);
        append_bounded(home, kHomeDirectorySize, "kx\\");
    }
    char bare[kHomeDirectorySize];
    copy_bounded(bare, home, kHomeDirectorySize - 1);
    size_t n = std::strlen(bare);
    while (n > 0 && m.platform.ends_in_separator(bare, n)) bare[--n] = '\0';
    m.platform.make_directory(bare);
    if (!home_is_private(m, bare)) return false;
    ensure_trailing_backslash(m, home, kHomeDirectorySize);
    for (const char* sub : {kScreenshotFolder, kLibraryFolder, kPackageFolder}) m.platform.make_directory(home_file(m, sub));
    return true;
}

void learn_player_homes(Module& m) {
    std::vector<std::string> folders;
    m.platform.player_home_folders(folders);
    size_t kept = 0;
    for (const std::string& folder : folders) {
        if (kept == size_t(kMaxPlayerHomes)) break;
        if (folder.empty() || folder.size() >= sizeof m.player_homes[0]) continue;
        copy_bounded(m.player_homes[kept++], folder.c_str(), sizeof m.player_homes[0] - 1);
    }
}

// Why folder may not be the game's: it is the player's home or above it.
const char* holds_player_home(Module& m, const char* folder) {
    for (const char* home : m.player_homes) {
        if (home[0] != '\0' && m.platform.folder_within(folder, home)) return "it is the player's home folder or holds it";
    }
    return nullptr;
}

// A server may reach the game's own files and nothing else of the player:
// a game started from a desktop menu or a shell runs in the player's home.
void establish_game_folder(Module& m, HostInterface* host) {
    char named[kHostTextSize] = {};
    const bool answered = call_service(host, KX_SVC_GAME_FOLDER, named) == 0 && named[0] != '\0';
    const char* folder = answered ? named : m.start_directory;
    const char* refusal = folder[0] == '\0' ? "it is not known" : holds_player_home(m, folder);
    if (refusal == nullptr && !answered) {
        char home[kHomeDirectorySize];
        copy_bounded(home, m.home_directory, sizeof home - 1);
        size_t n = std::strlen(home);
        while (n > 0 && m.platform.ends_in_separator(home, n)) home[--n] = '\0';
        if (m.platform.folder_within(folder, home)) refusal = "it holds the module's home";
    }
    m.game_folder[0] = '\0';
    if (refusal != nullptr) {
        format_bounded(m.game_folder_refusal, sizeof m.game_folder_refusal, "%s %s: %s",
                       answered ? "the game folder the host names," : "the directory the game started in,", folder,
                       refusal);
        return;
    }
    copy_bounded(m.game_folder, folder, sizeof m.game_folder - 1);
}

// The session id travels in clear in every plain frame, and the tag is all
// that keeps a stranger from sending master files through the game's
// connection: both come from the secure source, so that neither tells
// anything about the other.
bool draw_session_id(Module& m) {
    while (m.session_id == 0) {
        if (!secure_random(m.platform, &m.session_id, sizeof m.session_id)) return false;
    }
    return true;
}

bool make_random_tag(Module& m) {
    uint32_t extra = 0;
    if (!secure_below(m.platform, 8, extra)) return false;
    const int length = 8 + static_cast<int>(extra);
    char tag[sizeof m.random_tag] = {};
    for (int i = length - 1; i >= 0; --i) {
        uint32_t r = 0;
        if (!secure_below(m.platform, 100, r)) return false;
        const char c = static_cast<char>(33 + r);
        tag[i] = c == '"' ? 'X' : c;
    }
    static_assert(sizeof m.random_tag >= 16);
    std::memcpy(m.random_tag, tag, sizeof tag);
    return true;
}

// The name comes from a setting that a configuration file may set: its
// first "%d" becomes the number and every other character stays as it is,
// so that the text is never taken as a format.
void master_host_name(const char* pattern, unsigned number, char* out, size_t size) {
    const char* mark = std::strstr(pattern, "%d");
    if (mark == nullptr) {
        copy_bounded(out, pattern, size - 1);
        return;
    }
    format_bounded(out, size, "%.*s%u%s", int(mark - pattern), pattern, number, mark + 2);
}

void resolve_master_name(Module& m) {
    if (m.settings.lan != 0) {
        console_print(m, 0, "Bypassing DNS attempts due to KX Client running in LAN mode");
        return;
    }
    m.master_address[0] = '\0';
    char name[128];
    master_host_name(m.settings.master_name_pattern, 1 + m.random.next() % 8, name, sizeof name);
    console_print(m, 0, "Attempting to resolve %s", name);
    char address[16];
    bool known = false;
    if (resolve_dotted_quad(m.platform, name, address)) {
        for (const char* fallback : m.settings.master_fallback) {
            if (std::strcmp(fallback, address) == 0) known = true;
        }
    }
    if (known) {
        copy_bounded(m.master_address, address, 15);
        console_print(m, 0, "Resolved to [%s]", m.master_address);
    } else {
        console_print(m, 0, "DNS Resolution failed: using %d cached hostnamed resolutions", int(m.name_cache_count));
    }
}

}  // namespace

const char* host_home_file(Module& m, HostInterface* host, const char* name, char* out, size_t size) {
    char* dir = host->home_dir;
    const size_t given = host_home_length(host);
    if (given > size_t(kMaxHomeDirLength)) {
        // Start-up refused this field too: the module's own home stands in.
        format_bounded(out, size, "%s%s", m.home_directory, name);
        return out;
    }
    if (given == 0) {
        // The service replaces the name in place; its result is not examined.
        char buffer[kHostTextSize];
        copy_bounded(buffer, "fs_homepath", kHostTextSize - 1);
        call_service(host, KX_SVC_CVAR, buffer);
        copy_bounded(dir, buffer, KX_HOME_DIR_SIZE - 1);
        if (dir[0] == '\0') copy_bounded(dir, m.platform.current_directory().c_str(), 255);
        if (dir[0] != '\0') ensure_trailing_backslash(m, dir, KX_HOME_DIR_SIZE);
        append_bounded(dir, KX_HOME_DIR_SIZE, "kx\\");
    }
    // As start-up does, a home without its separator still names a folder.
    const size_t length = host_home_length(host);
    const char* separator = (length > 0 && !m.platform.ends_in_separator(dir, length)) ? "\\" : "";
    format_bounded(out, size, "%.*s%s%s", int(length), dir, separator, name);
    return out;
}

namespace {

// The callbacks host.h calls required, each named when it is missing; a
// missing host_capture is allowed (the module captures by its own means).
void warn_of_missing_callbacks(Module& m, const HostInterface& host) {
    const struct {
        bool missing;
        const char* field;
        const char* effect;
    } required[] = {
        {host.host_action == nullptr, "host_action", "the module cannot set cl_kestrix or run console text"},
        {host.host_send == nullptr, "host_send", "nothing reaches the game server"},
        {host.host_send_to == nullptr, "host_send_to", "nothing reaches the master servers"},
    };
    for (const auto& r : required) {
        if (r.missing) console_print(m, 0, "Warning: HostInterface.%s is null: %s", r.field, r.effect);
    }
}

}  // namespace

int ensure_started(Module& m, HostInterface* host) {
    KX_STEP("start-up");
    if (m.initialised) return 1;
    if (host == nullptr) return 0;
    install_module_callbacks(host);
    if (m.start_directory[0] == '\0') copy_bounded(m.start_directory, m.platform.current_directory().c_str(), 255);

    read_cvar(host, "cl_kestrix", m.work_buffer);
    if (host->host_service == nullptr || m.work_buffer[0] != '1') return 1;  // dormant
    m.enabled = true;

    if (host->magic != KX_HOST_MAGIC) {
        console_print(m, 0, "%s (%X)", "Kestrix Client Interface Mismatch", unsigned(host->magic & 0xFFFF));
        return 0;
    }
    m.process_id = m.platform.process_id();
    m.memory = m.platform.memory_info();
    if (m.memory.page_size == 0) return 0;

    uint32_t start_tick = m.platform.tick();
    m.random.seed(start_tick);
    if (!draw_session_id(m)) {
        console_print(m, 1, "%s", kNoSecureRandomText);
        return 0;
    }

    warn_of_missing_callbacks(m, *host);
    prepare_fonts();
    if (host->extension != nullptr && m.extension == nullptr) {
        if (host->extension->magic == KX_EXTENSION_MAGIC) {
            m.extension = host->extension;
        } else {
            console_print(m, 0, "Kestrix Client Interface Extension Rejected %s", "(A)");
        }
    }

    if (!establish_home_directory(m, host)) return 0;
    learn_player_homes(m);
    establish_game_folder(m, host);
    for (const char* name : kStaleFiles) m.platform.remove_file(home_file(m, name));
    copy_bounded(host->console_prefix, kDefaultConsolePrefix, KX_CONSOLE_PREFIX_SIZE - 1);

    load_directory(m, home_file(m, kDirectoryFileName));
    {
        // The player's own files at start-up: they may set what the module trusts.
        const LineOrigin origin(m.commands, true);
        load_config(m, host, kConfigFileName, 0, 0);
        load_config(m, host, kSystemConfigFileName, 0, 0);
    }

    if (!make_random_tag(m)) {
        console_print(m, 1, "%s", kNoSecureRandomText);
        return 0;
    }
    m.master_choice = m.random.next() % 4;

    std::FILE* names = m.platform.open_file(home_file(m, kNameCacheFileName), "rb");
    if (names != nullptr) {
        size_t got = std::fread(m.name_cache, 1, sizeof m.name_cache, names);
        m.name_cache_count = static_cast<uint32_t>(got / 8);
    }
    m.half_minute_tick = start_tick - kHalfMinuteLead;
    resolve_master_name(m);

    run_work_pass(m, host);
    run_startup_scan(m);

    // Reserve the send queue's first 64 entries now rather than mid-conversation.
    if (m.link.send_queue.capacity() == 0) {
        QueuedMessage blank{};
        if (m.link.send_queue.append(&blank) != 0) m.link.send_queue.set_count(0);
    }

    m.last_master_contact = start_tick - kMasterContactLead;
    m.initialised = true;
    query_agent_version(m, host, 1);
    console_print(m, 0, "Kestrix Client (v%d.%03d | A%d) %s", 1, 289, int(m.agent_version),
                  m.enabled ? "Enabled" : "**DISABLED**");
    if (names != nullptr) std::fclose(names);
    return 1;
}

}  // namespace kx
