/**
 * @file host.h
 * @brief The contract between a game (the host) and the Kestrix client module.
 *
 * The host loads the module, owns one ::HostInterface record, fills in its
 * own callbacks and calls the two exports ::ca (once per frame) and ::cb
 * (numbered queries, packets and console lines). The module writes its own
 * callbacks into the record on the first call.
 *
 * Layout. On 32-bit x86 every field sits at the byte offset given in its
 * comment and the record is 424 bytes; a host written in any language may
 * fill it by offset. On 64-bit targets the same fields come in the same
 * order with pointer-sized slots and natural alignment; every value that may
 * carry a pointer is a ::kx_word (32 bits wide on 32-bit targets).
 *
 * Threads: the module starts none; the host must not call the exports from
 * two threads at once. Every callback is called on the thread that called
 * ::ca or ::cb, during that call.
 *
 * This header compiles as C99 and as C++.
 */

/**
 * @par Getting started (docs/integrating.md walks through a whole host)
 *
 * Dormant until "cl_kestrix" reads "1". Every ca call, and every cb call
 * numbered 16 or less, first retries start-up; start-up reads the console
 * variable "cl_kestrix" through host_service(KX_SVC_CVAR) and, unless the
 * answer begins with "1", returns at once, silently: nothing printed, no
 * file touched, nothing sent. A host without host_service, or whose
 * service does not answer 103 for "cl_kestrix", never wakes the module.
 *
 * Start-up then looks up a master server's name (KX_MASTERNAME, by default
 * one of the built-in names; a dotted address asks the system nothing),
 * unless kxcl.cfg in the home directory (read first) sets KX_LAN 1. The master
 * queries go to the masters the directory file kxcl.db lists, and only
 * while the host reports a game server (KX_SVC_SERVER_ADDRESS not empty);
 * KX_LAN 1 stops them too.
 *
 * Action names the module passes to host_action, and what the host does:
 *   "set_cl_kestrix" "0" or "1"  set the console variable cl_kestrix (keep it
 *                                across restarts: "0" disables the next start)
 *   "Cmd_Exec" TEXT              run TEXT as console text (commands separated
 *                                by ';' or line breaks), as if typed
 *   "kxsrvact" "kx_hostcall"     the game server's trigger: the host's own
 *                                server-driven action, or nothing
 *   "KX_MASTER_QUERY_THRU_HOST" TEXT  only when the directory names the host as
 *                                a master: send TEXT to the host's master
 *   any other name               ignore it
 * The extension record's extension_action gets "kxautoex" ("exec FILE", the
 * player's KX_AUTOEXEC at each server) and "kxnotice" (a warning text).
 *
 * host_service codes a host does not support: write "" into the buffer and
 * return 1 (nonzero), except 110 and 111, whose result is a name pointer:
 * return 0 (null) for them. Codes 112, 113, 115, 118 and 119 are optional.
 *
 * player_id_text: the host may write its own player identifier (at most 32
 * characters) before the first call; left empty, the module fills it with
 * its own (kept in the home directory) on the fourth call, and a game
 * server's version message may assign another.
 *
 * base_address: where the server's memory-digest offsets start (the 'm'
 * scan); 0 means the program's own load address. Leave it 0 unless the
 * game's code lives in a library the server's offsets are meant for.
 *
 * Packets: post to cb(KX_CB_EVENT_PACKET) every datagram the game's socket
 * receives that begins with "KX_" (also behind four 0xFF bytes), whoever
 * sent it: the game server's frames and the master servers' answers to what
 * the module sent through host_send_to.
 *
 * The ca budget: pass the milliseconds the module's queued events may take
 * in this frame, e.g. the frame time (16 at 60 frames a second); 0 means no
 * limit. The throttle (kx_Sleep, 60 ms) runs the full cycle only every few
 * frames; the other calls return after reading the clock.
 *
 * The console prefix: see KX_CONSOLE_QUIET_MARKER and kx_console_label().
 * A null host_capture is allowed (no warning): the module then captures by
 * its own means. A null host_action, host_send or host_send_to is named in a
 * warning at start-up.
 */
#ifndef KESTRIX_HOST_H
#define KESTRIX_HOST_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) || defined(__i386__)
#  if defined(_MSC_VER) || defined(__MINGW32__)
#    define KX_CDECL __cdecl
#  else
#    define KX_CDECL __attribute__((cdecl))
#  endif
#else
#  define KX_CDECL
#endif

#if defined(_WIN32)
#  define KX_EXPORT __declspec(dllexport)
#else
#  define KX_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** An integer wide enough for a pointer: 32 bits on 32-bit targets. */
typedef intptr_t kx_word;

/** Value of HostInterface::magic. */
#define KX_HOST_MAGIC 0x264B8BABu
/** Value of HostExtension::magic. */
#define KX_EXTENSION_MAGIC 0x357AFE20u
/** The module's version as returned by cb(KX_CB_VERSION): shown as 1.289. */
#define KX_MODULE_VERSION 1289

/** Sizes of the text fields of HostInterface, NUL included. */
#define KX_PLAYER_ID_SIZE 33
#define KX_CONSOLE_PREFIX_SIZE 32
#define KX_HOME_DIR_SIZE 275

/**
 * The module's console label. Start-up writes "[skipnotify]Kestrix Client"
 * into HostInterface::console_prefix: the marker asks a Quake 3 console not
 * to show the line in its notify area, and the label has no separator of its
 * own. A host prints kx_console_label(prefix), then a separator of its
 * choice (": "), then the text; a Quake 3 engine may print the field as it
 * stands. The player's kx_MsgPrefix changes the label and keeps the marker.
 */
#define KX_CONSOLE_QUIET_MARKER "[skipnotify]"

/** @name Numbers of cb()
 *  Numbers of 16 or less (negative ones too) post a deferred event of that
 *  type: a = data length, b = data pointer, c = retry count (for a console
 *  line, its origin: KX_LINE_TYPED).
 *  @{ */
#define KX_CB_EVENT_PACKET 13     /**< a packet the host received for the module */
#define KX_CB_EVENT_CONSOLE 14    /**< a console line for the module, c = its origin (KX_LINE_TYPED or 0); forces the next full cycle */
#define KX_CB_EVENT_MAX 16        /**< highest number that posts an event */
#define KX_CB_VERSION 17          /**< returns 1289 */
#define KX_CB_LINK_KEY 18         /**< b = text whose words 1..4 are the link numbers; returns the key text */
#define KX_CB_CONST_19 19         /**< returns 90000 */
#define KX_CB_CONST_20 20         /**< returns 90000 */
#define KX_CB_CONST_21 21         /**< returns 90000 */
#define KX_CB_CONST_22 22         /**< returns 4 */
#define KX_CB_ENVELOPE_EXPONENT 23 /**< returns the address of the envelope exponent constant */
#define KX_CB_ENVELOPE_MODULUS 24  /**< returns the address of the envelope modulus constant */
#define KX_CB_COMPLETE 51         /**< b = writable command line; completes or lists, returns 0 */
#define KX_CB_MASK_LINE 52        /**< a = room of b, b = writable command line: masks its secret in place; returns 1 when masked */
#define KX_CB_IS_ACTIVE 113       /**< 1 when "cl_kestrix" begins with "1" and the module is enabled */
#define KX_CB_ENABLE 117          /**< switch the module on */
#define KX_CB_DISABLE_NEXT 118    /**< switch the module off for the next start of the game */
#define KX_CB_ENABLED_STATE 119   /**< 0 when enabled with a host record known, -2 otherwise */
#define KX_CB_PROTECTION 121      /**< 1 when the protection driver is not applicable or running */
/** @} */

/** @name Origin of a console line: the c argument of cb(KX_CB_EVENT_CONSOLE)
 *  A console line always runs once, so its c carries no retry count but
 *  where the line came from. The settings that decide what the module
 *  trusts (kx_UpdateKey, kx_AllowDowngrade, kx_Security, KX_SYSTEM, KX_LAN,
 *  and kx_LogAddr, kx_LogPort, kx_RegNamePw, which decide where secrets go)
 *  change only from a line with KX_LINE_TYPED or from the module's own
 *  configuration files read at start-up; any other line naming them with a
 *  value is refused with a console message and the value stays.
 *
 *  Set the flag only for what the player gave by hand: a line typed at the
 *  game's console (its input field or terminal) and the game's command line
 *  at start-up. Leave it out for everything else: commands that the game's
 *  downloaded code queues (a virtual machine's console command), text the
 *  game server makes the client run, key bindings (which that code can set)
 *  and configuration files executed while the game runs.
 *
 *  A host that does not know the flag passes 0: every line is then "not
 *  typed". Ordinary commands and settings work as before; only the trust
 *  settings must come from the configuration files (kxcl.cfg, kxsys.cfg).
 *  @{ */
#define KX_LINE_TYPED 0x10000     /**< the player typed the line, or gave it on the command line at start-up */
/** @} */

/** @name Codes of HostInterface::host_service
 *  The buffer holds at least 256 bytes; the host writes at most 255
 *  characters and the NUL.
 *  @{ */
#define KX_SVC_CVAR 103           /**< buffer: variable name -> value; 0 = exists */
#define KX_SVC_CVAR_BUILT 104     /**< as 103, for names the module builds at run time */
#define KX_SVC_SERVER_ADDRESS 105 /**< writes "address:port", or "" when not connected */
#define KX_SVC_FIND_BINDING 106   /**< "%d %s": first key from that number whose binding holds the text; 0 = found */
#define KX_SVC_KEY_BINDING 107    /**< key number -> binding text */
#define KX_SVC_KEY_NAME 108       /**< key number -> key name */
#define KX_SVC_CVAR_SEARCH 109    /**< search text -> next matching variable line; 0 with text = more */
#define KX_SVC_CVAR_WALK 110      /**< walks all variables: buffer = flag bits, result = name pointer or null */
#define KX_SVC_CVAR_CHANGED 111   /**< walks changed variables: buffer = value, result = name pointer or null */
#define KX_SVC_DIAG_A 112         /**< diagnostic request with an empty buffer */
#define KX_SVC_DIAG_B 113         /**< diagnostic request with an argument text */
#define KX_SVC_TIMED_REPORT 115   /**< text for the timed exchange; nonzero with text = present */
#define KX_SVC_HOST_LIST 118      /**< index -> line of a host list; empty ends it */
/**
 * The game's installation folder (empty buffer -> the folder; 0 = named).
 *
 * The only folder whose files a game server may reach (the file piece query
 * and the folder listing), the module's home and configuration files left
 * out; also the folder whose modules count as the game's own. Asked once, at
 * start-up. A host that does not answer (a nonzero result or an empty text)
 * gets its current directory at the first call instead, unless that is the
 * player's home folder, a folder above it or a folder that holds the
 * module's home: then no file is reachable (every such query is answered
 * "not found") and the console says so once. A named folder that is or
 * holds the player's home is refused the same way.
 */
#define KX_SVC_GAME_FOLDER 119
/** @} */

/** @name Codes of HostInterface::host_capture
 *  @{ */
#define KX_CAP_READ_ROUTINE 101   /**< address of the host's pixel-read routine */
#define KX_CAP_WIDTH 102          /**< frame width */
#define KX_CAP_HEIGHT 103         /**< frame height */
#define KX_CAP_BEGIN 104          /**< 0 ends the capture through this service; else the first routine argument */
#define KX_CAP_SECOND 105         /**< the second routine argument */
#define KX_CAP_HANDOVER 106       /**< KX_CAP_HANDOVER_MAGIC when the host offers ::kx_frame_handover_fn; else anything */
#define KX_CAP_HANDOVER_ROUTINE 107 /**< address of the host's ::kx_frame_handover_fn */
/** @} */

/** What host_capture(KX_CAP_HANDOVER) returns from a host that hands frames over without stalling. */
#define KX_CAP_HANDOVER_MAGIC 0x4B584648
/** @name Results of ::kx_frame_handover_fn
 *  @{ */
#define KX_FRAME_READY 1          /**< the pixels are in rgb now */
#define KX_FRAME_NOT_YET 0        /**< a read-back of the rectangle is under way; ask again on a later call */
#define KX_FRAME_REFUSED (-1)     /**< no frame this way: the module uses ::kx_frame_reader_fn */
/** @} */

struct HostInterface;

/** Numbered service: reads variables, bindings, the server address. Codes 110 and 111 return a name pointer. */
typedef kx_word (KX_CDECL *kx_host_service_fn)(int code, char *buffer);
/** Named action such as "set_cl_kestrix" or "Cmd_Exec". */
typedef void (KX_CDECL *kx_host_action_fn)(const char *name, const char *argument);
/** Prints one line on the host console behind HostInterface::console_prefix; the module passes flag 1. */
typedef void (KX_CDECL *kx_host_print_fn)(const char *text, int flag);
/** Sends one packet to the game server through the game's own connection. */
typedef void (KX_CDECL *kx_host_send_fn)(int length, const void *data);
/** Sends one packet to an address text and port. */
typedef void (KX_CDECL *kx_host_send_to_fn)(const char *address, int port, int length, const void *data);
/** Frame-capture service, codes KX_CAP_*. Code 101 returns a routine address. */
typedef kx_word (KX_CDECL *kx_host_capture_fn)(int code, ...);
/**
 * The host's pixel reader, whose address host_capture(KX_CAP_READ_ROUTINE)
 * returns: writes height rows of width pixels (3 bytes each: red, green,
 * blue) of the frame's rectangle at x, y into rgb, the bottom row first.
 * first and second are what host_capture returned for KX_CAP_BEGIN and
 * KX_CAP_SECOND.
 */
typedef void (KX_CDECL *kx_frame_reader_fn)(int x, int y, int width, int height, kx_word first, kx_word second,
                                            unsigned char *rgb);
/**
 * The host's frame hand-over, for hosts whose frame read-back stalls their
 * frame (a GPU's read-back): offered when host_capture(KX_CAP_HANDOVER)
 * returns KX_CAP_HANDOVER_MAGIC, its address from
 * host_capture(KX_CAP_HANDOVER_ROUTINE). Hosts that offer nothing keep the
 * reader alone, as before.
 *
 * The module asks for a rectangle as it would ask the reader, first with
 * rgb null: the host starts an asynchronous read-back of the frame it is
 * finishing (a pixel buffer object, say) and answers KX_FRAME_NOT_YET,
 * writing nothing. On later ca calls the module asks again with the same
 * rectangle and a buffer in rgb; the host answers KX_FRAME_NOT_YET while the
 * read-back is under way, KX_FRAME_READY once it has written the pixels of
 * that frame into rgb in the reader's layout (height rows of width RGB
 * pixels, the bottom row first), or KX_FRAME_REFUSED when it cannot, after
 * which the module reads the current frame through the reader. rgb is valid
 * during the call only. A host drops a read-back that is not asked for again
 * within a few frames, or when another rectangle is asked. The module asks
 * for at most about a second (kHandoverWaitMs), then uses the reader.
 */
typedef int (KX_CDECL *kx_frame_handover_fn)(int x, int y, int width, int height, kx_word first, kx_word second,
                                             unsigned char *rgb);
/** Module: 32 upper-case hex digits of the seeded MD5 digest (seed 0 = plain MD5); overwritten by the next call. */
typedef const char *(KX_CDECL *kx_module_digest_fn)(const void *data, int length, int seed);
/** Module: appends the module's part to a packet the host is building; null, or why nothing was appended. */
typedef const char *(KX_CDECL *kx_module_connect_text_fn)(int ignored, int kind, char *buffer, int *length);
/** Module: always returns 0. */
typedef int (KX_CDECL *kx_module_zero_fn)(int a, int b);
/** Module: returns at once, whatever arguments the caller pushed. */
typedef void (KX_CDECL *kx_module_idle_fn)(void);
/** Extension: a named action with a text. */
typedef void (KX_CDECL *kx_extension_action_fn)(const char *name, const char *text);

/** Optional record the host may point HostInterface::extension at. */
typedef struct HostExtension {
    uint32_t magic;                          /**< 0: must be KX_EXTENSION_MAGIC */
    unsigned char reserved[312];             /**< 4: not used by the module */
    kx_extension_action_fn extension_action; /**< 316 */
} HostExtension;

/** The host-owned record (at least 424 bytes on 32-bit targets). */
typedef struct HostInterface {
    uint32_t magic;                                   /**< 0: must be KX_HOST_MAGIC */
    kx_module_digest_fn module_digest;                /**< 4: written by the module */
    kx_word base_address;                             /**< 8: a base address in the host process */
    kx_word agent_handle;                             /**< 12: module: handle of the loaded agent, 0 while none */
    int32_t new_module_ready;                         /**< 16: module: 1 when "kxclnew.dll" waits verified */
    char player_id_text[KX_PLAYER_ID_SIZE];           /**< 20: player identifier, at most 32 characters */
    char console_prefix[KX_CONSOLE_PREFIX_SIZE];      /**< 53: module: label of the module's console lines */
    char home_dir[KX_HOME_DIR_SIZE];                  /**< 85: home directory, at most 261 characters */
    uint32_t link_numbers[4];                         /**< 360: module: written by the server's version message */
    kx_host_action_fn host_action;                    /**< 376: required */
    kx_host_service_fn host_service;                  /**< 380: may be null (module stays dormant) */
    kx_host_print_fn host_print;                      /**< 384: may be null */
    kx_host_send_fn host_send;                        /**< 388: required */
    kx_word reserved[2];                              /**< 392: not used */
    kx_host_send_to_fn host_send_to;                  /**< 400: required */
    kx_host_capture_fn host_capture;                  /**< 404: may be null */
    kx_module_connect_text_fn module_connect_text;    /**< 408: written by the module */
    kx_module_zero_fn module_zero_callback;           /**< 412: written by the module */
    kx_module_idle_fn module_idle_callback;           /**< 416: written by the module */
    HostExtension *extension;                         /**< 420: optional, or null */
} HostInterface;

#if defined(__i386__) || defined(_M_IX86)
/* The 32-bit layout is the contract: a wrong offset fails to compile (C99 and C++). */
#define KX_LAYOUT_CHECK(cond, name) typedef char kx_layout_check_##name[(cond) ? 1 : -1]
KX_LAYOUT_CHECK(offsetof(HostInterface, magic) == 0, magic);
KX_LAYOUT_CHECK(offsetof(HostInterface, module_digest) == 4, module_digest);
KX_LAYOUT_CHECK(offsetof(HostInterface, base_address) == 8, base_address);
KX_LAYOUT_CHECK(offsetof(HostInterface, agent_handle) == 12, agent_handle);
KX_LAYOUT_CHECK(offsetof(HostInterface, new_module_ready) == 16, new_module_ready);
KX_LAYOUT_CHECK(offsetof(HostInterface, player_id_text) == 20, player_id_text);
KX_LAYOUT_CHECK(offsetof(HostInterface, console_prefix) == 53, console_prefix);
KX_LAYOUT_CHECK(offsetof(HostInterface, home_dir) == 85, home_dir);
KX_LAYOUT_CHECK(offsetof(HostInterface, link_numbers) == 360, link_numbers);
KX_LAYOUT_CHECK(offsetof(HostInterface, host_action) == 376, host_action);
KX_LAYOUT_CHECK(offsetof(HostInterface, host_service) == 380, host_service);
KX_LAYOUT_CHECK(offsetof(HostInterface, host_print) == 384, host_print);
KX_LAYOUT_CHECK(offsetof(HostInterface, host_send) == 388, host_send);
KX_LAYOUT_CHECK(offsetof(HostInterface, reserved) == 392, reserved);
KX_LAYOUT_CHECK(offsetof(HostInterface, host_send_to) == 400, host_send_to);
KX_LAYOUT_CHECK(offsetof(HostInterface, host_capture) == 404, host_capture);
KX_LAYOUT_CHECK(offsetof(HostInterface, module_connect_text) == 408, module_connect_text);
KX_LAYOUT_CHECK(offsetof(HostInterface, module_zero_callback) == 412, module_zero_callback);
KX_LAYOUT_CHECK(offsetof(HostInterface, module_idle_callback) == 416, module_idle_callback);
KX_LAYOUT_CHECK(offsetof(HostInterface, extension) == 420, extension);
KX_LAYOUT_CHECK(sizeof(HostInterface) == 424, HostInterface_size);
KX_LAYOUT_CHECK(offsetof(HostExtension, magic) == 0, extension_magic);
KX_LAYOUT_CHECK(offsetof(HostExtension, extension_action) == 316, extension_action);
#endif

/**
 * Runs one frame of the module. A negative budget runs the newest deferred
 * event alone. Otherwise start-up is ensured and one frame cycle runs, with
 * queued events limited to budget milliseconds (0 = no limit). A null host
 * record is refused and changes nothing.
 * @return null, or "KX ERROR: Client Failed to Initialize" (also for a null
 * host record).
 */
KX_EXPORT const char *KX_CDECL ca(HostInterface *host, int budget);

/**
 * A numbered query or a posted event (see the KX_CB_* numbers). Posting an
 * event with a null host record is refused with "KX ERROR: Client Failed to
 * Initialize"; the record known before stays the current one.
 * @return an integer or a pointer to a module-owned text, by number.
 */
KX_EXPORT kx_word KX_CDECL cb(HostInterface *host, int number, kx_word a, kx_word b, kx_word c);

/** The label in a console_prefix field, past a leading KX_CONSOLE_QUIET_MARKER. */
static inline const char *kx_console_label(const char *prefix) {
    const char *marker = KX_CONSOLE_QUIET_MARKER;
    const char *p = prefix;
    while (*marker != '\0' && *p == *marker) {
        ++p;
        ++marker;
    }
    return *marker == '\0' ? p : prefix;
}

/** Types of the two exports, for hosts that look them up at run time. */
typedef const char *(KX_CDECL *kx_ca_fn)(HostInterface *host, int budget);
typedef kx_word (KX_CDECL *kx_cb_fn)(HostInterface *host, int number, kx_word a, kx_word b, kx_word c);

#ifdef __cplusplus
}
#endif

#endif /* KESTRIX_HOST_H */
