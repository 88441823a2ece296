// The commands and directives about the module itself: switching it on and
// off, its version, identifier, traffic and home, the master timer, and the
// host diagnostics (kx_cmd, KX_ASK, KX_DBG).
#pragma once

#include "commands/command_table.h"

namespace kx {

inline constexpr uint32_t kNextMasterLead = 1860000;  // just past the master query interval
inline constexpr int kHostCommandLength = 255;
inline constexpr int kDiagnosticBufferSize = 2049;

void enable_module(CommandCall& call);     // kx_cl_Enable
void disable_next_start(CommandCall& call);  // kx_cl_Disable
void print_version(CommandCall& call);     // kx_Ver
void force_exception_limit(CommandCall& call);  // kx_osexc
void run_host_command(CommandCall& call);  // kx_cmd
void print_guid(CommandCall& call);        // KX_MYGUID
void print_traffic(CommandCall& call);     // KX_NETSTAT
void print_home_path(CommandCall& call);   // KX_HOMEPATH
void accept_web_update(CommandCall& call); // KX_WEBUPDATE
void hurry_next_master(CommandCall& call); // KX_NEXTMASTER
void print_watched(CommandCall& call);     // KX_WATCH?
void ask_host(CommandCall& call);          // KX_ASK (service 113)
void dump_host(CommandCall& call);         // KX_DBG (service 112)
void print_help(CommandCall& call);        // kx_Help

// kx_MsgPrefix: the label the player reads and sets, without the host's
// quiet marker, which stays in front of the field while it was there.
int apply_prefix_setting(Module& m, HostInterface* host, char* line, const SettingEntry& setting);
// The label of a prefix field, past the quiet marker.
const char* prefix_label(const char* prefix);

// KX_SYSTEM: refuses a change while connected, then rewrites "kxsys.cfg".
int apply_system_setting(Module& m, HostInterface* host, char* line, const SettingEntry& setting);

}  // namespace kx
