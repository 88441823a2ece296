// The module state: one record per process (owned by the export shim), made
// of one state struct per subsystem plus the values that several share.
#pragma once

#include <cstdint>

#include "commands/command_state.h"
#include "commands/registered_name_state.h"
#include "commands/settings.h"
#include "host/event_queue.h"
#include "host/sent_log.h"
#include "kestrix/host.h"
#include "master/master_state.h"
#include "platform/platform.h"
#include "protection/scan_state.h"
#include "screenshot/capture_context.h"
#include "screenshot/slot_table.h"
#include "server/cvar_check_state.h"
#include "server/handshake_state.h"
#include "server/link_state.h"
#include "server/protection_inbox.h"
#include "server/query_state.h"
#include "update/agent_state.h"
#include "update/transfer_state.h"
#include "util/digest.h"
#include "util/mt19937.h"
#include "util/random15.h"

namespace kx {

inline constexpr int kWorkBufferSize = 2048;
// The host may give a home directory of up to 261 characters; the module's
// copy has room for the separator it may have to add, and the NUL.
inline constexpr int kMaxHomeDirLength = 261;
inline constexpr int kHomeDirectorySize = kMaxHomeDirLength + 2;
inline constexpr int kMaxPlayerHomes = 4;
inline constexpr const char* kInitFailedText = "KX ERROR: Client Failed to Initialize";
inline constexpr const char* kDefaultConsolePrefix = "[skipnotify]Kestrix Client";

struct Module {
    explicit Module(Platform& p);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    Platform& platform;
    HostInterface* host = nullptr;        // record of the latest ca / low cb
    HostExtension* extension = nullptr;   // accepted extension record
    bool extension_checked = false;

    bool initialised = false;
    bool enabled = false;
    char work_buffer[kWorkBufferSize + 1] = {};
    char start_directory[256] = {};  // the current directory at the first call
    // The game's installation, the one folder whose files a server may
    // reach: the host's answer to KX_SVC_GAME_FOLDER, else the start
    // directory unless it is the player's home or holds it or the module's
    // home; empty when neither, and then why.
    char game_folder[256] = {};
    char game_folder_refusal[160] = {};
    bool game_folder_refusal_shown = false;
    // The player's home folder in each spelling the system gives it; paths
    // sent to a server name it "~".
    char player_homes[kMaxPlayerHomes][256] = {};
    char home_directory[kHomeDirectorySize] = {};
    bool home_refusal_shown = false;  // the player was told why the home is not used
    char home_file_buffer[kHomeDirectorySize + 256 + 8] = {};
    uint32_t session_id = 0;
    char random_tag[16] = {};
    uint32_t process_id = 0;
    MemoryInfo memory;
    Random15 random;

    // Frame cycle.
    uint32_t last_cycle_tick = 0;
    int cycle_parity = 0;
    uint32_t cycle_calls = 0;
    uint32_t exception_count = 0;
    char host_server_text[256] = {};
    // What the host's address service wrote on the latest call. Kept here
    // so that the server watch need not clear 256 bytes on every ca call.
    char server_watch_buffer[256] = {};
    char server_address[33] = {};
    uint16_t server_port = 0;
    bool server_connected = false;
    uint32_t connect_time = 0;
    char game_version_text[256] = {};
    uint32_t half_minute_tick = 0;
    uint32_t master_datagrams = 0;
    uint32_t report_poll_tick = 0;
    int datagram_socket = -1;
    // The sender of the datagram being routed; valid only while
    // datagram_from_socket is set (packets posted by the host have none).
    UdpSender datagram_sender;
    bool datagram_from_socket = false;

    // Master contact as start-up leaves it.
    uint8_t name_cache[1024] = {};
    uint32_t name_cache_count = 0;
    int master_choice = 0;
    uint32_t last_master_contact = 0;
    char master_address[16] = {};  // resolved at start-up, empty when unresolved

    int32_t agent_version = 0;
    char identity_text[33] = {};  // the player identifier from the identity source

    // Where inbound packets go: the server link's router. Tests may divert it.
    int (*inbound_router)(Module&, HostInterface*, int, const uint8_t*) = nullptr;

    Settings settings;
    CommandState commands;
    LinkState link;
    HandshakeState handshake;
    ProtectionInbox protection;
    ProtectionState scans;
    CvarCheckState cvar_checks;
    QueryState queries;
    RegisteredNamesState registered_names;
    ScreenshotState screenshots;
    CaptureContext capture;
    ServerTransfer transfer;
    AgentState agent;
    MasterState master;  // directory, master transfers, restart destination
    Mt19937 mt;  // shared: the secure envelope and the screenshot scheduler reseed it
    EventQueue events;
    SentLog sent_log;  // what left for the server and the masters (kx_SentList)
    DigestState callback_digest;  // result buffer of the host's digest callback
};

}  // namespace kx
