// Values of the player's settings. The names and ranges that the console
// knows them by live in the settings table of the command dispatcher.
#pragma once

#include <cstdint>

namespace kx {

// The five local screenshot options that kx_SsOptions sets and the
// configuration writer saves, in the order the command takes them.
struct ScreenshotOptions {
    int32_t width = 640;
    int32_t height = 480;
    int32_t x_percent = 50;
    int32_t y_percent = 50;
    int32_t sample_rate = 1;
};

struct Settings {
    int32_t security = 1;           // kx_Security
    int32_t sleep_ms = 60;          // kx_Sleep, 20..500
    int32_t log_to_file = 0;        // kx_LogToFile
    int32_t ss_log = 1;             // kx_SsLog
    int32_t ss_save = 0;            // kx_SsSave
    char reg_name_file[256] = "regname.dat";  // kx_RegNameFn
    char reg_name_password[32] = {};          // kx_RegNamePw (secret)
    ScreenshotOptions ss_options;   // kx_SsOptions
    int32_t ss_extra = 0;           // KX_SSAUX, 0..65535; kept beside the screenshot options
    int32_t force_oob = 0;          // kx_forceoob
    int32_t system_reader = 1;      // KX_SYSTEM
    int32_t net_port = 0;           // KX_NETPORT, 0 = no socket
    int32_t log_md5_tool = 0;       // KX_LOGMD5TOOL
    int32_t lan = 0;                // KX_LAN
    int32_t ss_bpp = 4;             // KX_SSBPP, 3..8
    char autoexec[32] = {};         // KX_AUTOEXEC
    int32_t ignore_exceptions = 0;  // KX_IGNORE
    char log_user[32] = {};         // kx_LogUser
    char log_password[32] = {};     // kx_LogPw (secret)
    char log_address[128] = {};     // kx_LogAddr
    int32_t log_port = 0;           // kx_LogPort
    char update_key[65] = {};       // kx_UpdateKey: 64 hex digits, or empty for the built-in key
    int32_t allow_downgrade = 0;    // kx_AllowDowngrade: install versions older than ones installed before

    // The master server's name looked up at start-up (KX_MASTERNAME; a "%d"
    // in it becomes 1 to 8). The fallback addresses and the built-in
    // directory names are not in the console's table, but settings all the
    // same so that a deployment can change them.
    char master_name_pattern[64] = "master%d.kestrix.net";
    char master_fallback[4][16] = {"198.51.100.10", "198.51.100.11", "203.0.113.20", "203.0.113.21"};
    // The four built-in directory entries, numbers 2 to 5.
    char master_names[4][128] = {"master1.kestrix.net", "master2.kestrix.net", "master3.kestrix.net",
                                 "master4.kestrix.net"};
};

}  // namespace kx
