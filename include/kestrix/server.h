/**
 * @file server.h
 * @brief The Kestrix server SDK: the anti-cheat side of a game server.
 *
 * One ::kx_server runs the anti-cheat session with the Kestrix module of
 * every client of one game server: the handshake and the link key, the cvar
 * rules and their violations, cvar and binding queries, screenshots (on
 * demand and on a period, their MD5 checked), signed update packages served
 * from a folder, the protection scans' signature records, their schedule and
 * their findings. Clients are named by the game's own slot numbers.
 *
 * What the game does:
 *   - kx_server_create() once with its settings;
 *   - kx_server_client_entered() when a client with the module is in the
 *     game, kx_server_client_left() when it goes;
 *   - kx_server_client_payload() for every payload that client's module
 *     sent inside the game's own connection;
 *   - kx_server_frame() once per server frame with the time in milliseconds;
 *   - then sends every payload that kx_server_next_payload() gives (or the
 *     send callback receives) to that client inside its connection, and reads
 *     the events (kx_server_next_event() or the event callback): kick a
 *     client when a ::KX_SERVER_EVENT_KICK says so.
 *
 * Threads: the library starts none and never sleeps. One ::kx_server must
 * not be called from two threads at once; two of them are independent.
 * Callbacks are called on the caller's thread, during kx_server_frame() or
 * the call that caused them, and must not call back into the same server.
 *
 * Errors: every function returns a ::kx_server_error (kx_server_error_text()
 * names it) and never throws nor aborts on bad input. Texts and bytes passed
 * in are copied when kept; the caller may free them on return.
 *
 * Bounds: whatever one client sends, the work it causes per frame and per
 * minute (messages handled, package pieces served, bytes sent), the log
 * lines it causes (a summary says how many were left out) and the memory
 * it holds are bounded by the settings' limits. A served package is read
 * from disk and cut into pieces once, and those pieces serve every client.
 * A plain frame is taken only under the session id that answered this
 * server's own probe; frames under any other id are dropped without a word
 * and counted (::kx_server_client_state::frames_dropped).
 *
 * ABI: check kx_server_abi_version() against ::KX_SERVER_ABI_VERSION; every
 * settings struct begins with its struct_size, which
 * kx_server_default_settings() fills in.
 *
 * This header compiles as C99 and as C++.
 */
#ifndef KESTRIX_SERVER_H
#define KESTRIX_SERVER_H

#include <stddef.h>
#include <stdint.h>

#if defined(KX_SERVER_STATIC)
#  define KX_SERVER_API
#elif defined(_WIN32)
#  if defined(KX_SERVER_BUILDING)
#    define KX_SERVER_API __declspec(dllexport)
#  else
#    define KX_SERVER_API __declspec(dllimport)
#  endif
#else
#  define KX_SERVER_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** The ABI this header describes; kx_server_abi_version() returns the library's. */
#define KX_SERVER_ABI_VERSION 1

/** Text sizes of an event, NUL included. */
#define KX_SERVER_NAME_SIZE 64
#define KX_SERVER_VALUE_SIZE 256
#define KX_SERVER_TEXT_SIZE 1024
#define KX_SERVER_MD5_SIZE 33

/** The largest payload the module sends or takes (a framed message). */
#define KX_SERVER_MAX_PAYLOAD 16384

/** One game server's anti-cheat side. Opaque. */
typedef struct kx_server kx_server;

/** What a function returns. */
typedef enum kx_server_error {
    KX_SERVER_OK = 0,
    KX_SERVER_ERROR_ARGUMENT = 1,   /**< a null pointer, a slot out of range, an empty text */
    KX_SERVER_ERROR_ABI = 2,        /**< settings of another ABI or struct size */
    KX_SERVER_ERROR_NO_CLIENT = 3,  /**< the slot holds no client that entered */
    KX_SERVER_ERROR_NOT_LINKED = 4, /**< the client's handshake has not finished */
    KX_SERVER_ERROR_FILE = 5,       /**< a file could not be read or written */
    KX_SERVER_ERROR_FORMAT = 6,     /**< a rules or signatures text that does not read */
    KX_SERVER_ERROR_BUFFER = 7,     /**< the caller's buffer is too small; nothing was taken */
    KX_SERVER_ERROR_EMPTY = 8,      /**< nothing is waiting */
    KX_SERVER_ERROR_LIMIT = 9,      /**< a bound refused it (too long, too many, too often) */
    KX_SERVER_ERROR_UNKNOWN = 10,   /**< a scan name the library does not know */
    KX_SERVER_ERROR_INTERNAL = 11   /**< out of memory or a fault inside the library */
} kx_server_error;

/** What happened; each event is one ::kx_server_event. */
typedef enum kx_server_event_kind {
    /** The handshake finished: the link is enciphered. number = agent version wanted (0 any),
     *  value = the player's identifier, code = the module's session id. */
    KX_SERVER_EVENT_CONNECTED = 1,
    /** A cvar broke a rule. name = cvar, value = its value, number = rule number (1 and up),
     *  text = the rule as written. */
    KX_SERVER_EVENT_VIOLATION = 2,
    /** The client should be kicked (kick_on_violation, kick_on_finding). text = the reason to show
     *  (no double quotes), name = the cvar, or the finding's kind for a finding (code = the scan's
     *  selector byte). The reason names the report, never the signature or the finding's detail. */
    KX_SERVER_EVENT_KICK = 3,
    /** A screenshot arrived. number = request number; ok = MD5 matched and saved;
     *  text = the saved file's path (empty when not saved); md5 = its MD5;
     *  size = its bytes; code = 1 when it was a periodic one. A screenshot that did not come
     *  in time comes with ok 0 and an empty md5. */
    KX_SERVER_EVENT_SCREENSHOT = 4,
    /** A protection scan found something. name = the finding's kind (digest, name, pattern,
     *  process, tracer), number = signature id (0 if none),
     *  code = the scan's selector byte, text = the detail. */
    KX_SERVER_EVENT_FINDING = 5,
    /** An update package was delivered and the module runs that version. name = package file,
     *  number = agent version, code = piece requests the client made. */
    KX_SERVER_EVENT_UPDATE_DELIVERED = 6,
    /** A cvar value: an answer to kx_server_query_cvar() (ok 0) or a report that
     *  kept no rule (ok 1). name = cvar, value = its value. */
    KX_SERVER_EVENT_CVAR_VALUE = 7,
    /** The answer to kx_server_query_bindings(). number = bindings found; text =
     *  "KEY=command" entries, one per line (as many as fit). */
    KX_SERVER_EVENT_BINDINGS = 8,
    /** The result of a scan. code = selector byte, ok = 0 when the module was busy,
     *  text = the result's text. */
    KX_SERVER_EVENT_SCAN_RESULT = 9,
    /** The module's answer to the signature records. number = records held,
     *  code = records refused. */
    KX_SERVER_EVENT_SIGNATURES = 10,
    /** A status reply. number = the status. */
    KX_SERVER_EVENT_STATUS = 11,
    /** A line for the server's log (client texts in it are made readable). */
    KX_SERVER_EVENT_LOG = 12,
    /** Every message the module sent, as it arrived (only with report_messages).
     *  data/size = the message, envelope removed; ok = it came enciphered. */
    KX_SERVER_EVENT_MESSAGE = 13,
    /** The module restarted (a new session): the handshake runs again. */
    KX_SERVER_EVENT_RESTARTED = 14
} kx_server_event_kind;

/** One event. Texts are NUL-terminated and cut to their size. */
typedef struct kx_server_event {
    kx_server_event_kind kind;
    int slot;                 /**< the client's slot; -1 for the server itself */
    uint64_t time_ms;         /**< the time of the frame or call that made it */
    int32_t number;
    int32_t code;
    int ok;
    char name[KX_SERVER_NAME_SIZE];
    char value[KX_SERVER_VALUE_SIZE];
    char text[KX_SERVER_TEXT_SIZE];
    char md5[KX_SERVER_MD5_SIZE];
    const unsigned char* data; /**< KX_SERVER_EVENT_MESSAGE only; valid until the next call on this server */
    size_t size;               /**< data's bytes; a screenshot's file size */
} kx_server_event;

/** Called with each event instead of queueing it. */
typedef void (*kx_server_event_fn)(void* user, const kx_server_event* event);
/** Called with each payload for a client instead of queueing it; the bytes are
 *  valid during the call only. */
typedef void (*kx_server_send_fn)(void* user, int slot, const unsigned char* data, size_t size);

/** The bounds of what one client can make the server do. 0 in a field means the default. */
typedef struct kx_server_bounds {
    uint32_t struct_size;
    uint32_t messages_per_frame;        /**< client messages handled per frame (default 64) */
    uint32_t messages_per_minute;       /**< ... and per minute (default 6000) */
    uint32_t pieces_per_frame;          /**< package pieces sent per frame (default 1) */
    uint32_t bytes_per_minute;          /**< bytes sent to the client per minute (default 4 MiB) */
    uint32_t log_lines_per_minute;      /**< log lines about the client per minute (default 60) */
    uint32_t package_requests_per_minute; /**< package and piece requests taken per minute (default 6) */
    uint32_t restarts_per_minute;       /**< new session ids taken per minute (default 3) */
    uint32_t queued_payloads;           /**< payloads waiting for the client at most (default 512) */
} kx_server_bounds;

/** How the server runs. Fill with kx_server_default_settings(), then set what you need. */
typedef struct kx_server_settings {
    uint32_t struct_size;
    uint32_t abi_version;          /**< KX_SERVER_ABI_VERSION */
    int max_clients;               /**< slots 0 .. max_clients-1 (default 64, at most 1024) */
    const char* screenshot_folder; /**< where screenshots are saved (made if missing); NULL: not saved */
    const char* package_folder;    /**< signed update packages by their file names (kxpack makes them); NULL: none */
    const char* rules_file;        /**< cvar rules, one per line: NAME in|out LOW HIGH, NAME include|exclude TEXT */
    const char* signatures_file;   /**< scan signature records: digest PATH | md5 HEX | name NAME | process NAME | pattern HEX.. [module NAME] */
    const char* probe_text;        /**< the console line that opens the handshake (default "Kestrix anti-cheat on this server") */
    const char* assigned_id;       /**< the player identifier assigned to every client (NULL: a random one each) */
    int agent_version;             /**< the agent version clients must run (0: any) */
    int kick_on_violation;         /**< 1: a violation also makes a KX_SERVER_EVENT_KICK */
    uint32_t screenshot_period_ms; /**< a screenshot of every linked client this often (0: none) */
    int screenshot_area[5];        /**< the request's parameters: width, height, x %, y %, scale (default 800 600 50 50 4) */
    uint32_t scan_period_ms;       /**< the scans' schedule: a full scan of every linked client this often (0: none; default 300000) */
    uint32_t screenshot_timeout_ms; /**< a screenshot not complete this long is given up (default 300000) */
    int report_messages;           /**< 1: every module message also comes as KX_SERVER_EVENT_MESSAGE */
    kx_server_event_fn on_event;   /**< NULL: events queue for kx_server_next_event() */
    kx_server_send_fn send;        /**< NULL: payloads queue for kx_server_next_payload() */
    void* user;                    /**< passed to both callbacks */
    kx_server_bounds bounds;
    /** 1: a protection scan's finding also makes a KX_SERVER_EVENT_KICK (once per client's
     *  stay); information results never do. After bounds: a caller built before it passes a
     *  smaller struct_size and gets 0. */
    int kick_on_finding;
} kx_server_settings;

/** The state of one client, as kx_server_client_info() copies it. */
typedef struct kx_server_client_state {
    uint32_t struct_size;
    int entered;                   /**< the slot holds a client */
    int linked;                    /**< the handshake finished: enciphered link */
    uint32_t session_id;           /**< the module's session id (0 until known) */
    int agent_version;             /**< the agent version wanted of it */
    uint32_t violations;
    uint32_t screenshots_saved;
    uint32_t findings;
    uint32_t frames_dropped;       /**< frames dropped: another session id, unreadable, over a bound */
    uint32_t log_lines_suppressed; /**< log lines left out by the bound */
    uint32_t piece_requests;       /**< piece requests taken since the last package */
    uint64_t last_list_request_ms; /**< when the module last asked for the rules (0 never) */
    char delivered_package[KX_SERVER_NAME_SIZE]; /**< the last package delivered whole ("" none) */
    char last_violation[KX_SERVER_VALUE_SIZE];   /**< "NAME = VALUE" of the last violation ("" none) */
    char name[KX_SERVER_NAME_SIZE];
} kx_server_client_state;

/** The library's ABI; compare with KX_SERVER_ABI_VERSION. */
KX_SERVER_API uint32_t kx_server_abi_version(void);
/** The library's version text, e.g. "1.289". Never NULL. */
KX_SERVER_API const char* kx_server_version(void);
/** A short English text for an error code. Never NULL. */
KX_SERVER_API const char* kx_server_error_text(kx_server_error error);

/** Fills settings (and its bounds) with the defaults, struct sizes and ABI version. */
KX_SERVER_API kx_server_error kx_server_default_settings(kx_server_settings* settings);

/**
 * Makes a server. Reads the rules and signatures files if named (an
 * unreadable or malformed one fails the call with FILE or FORMAT, and a
 * LOG event cannot say which line: use kx_server_set_rules() to learn it).
 * @param settings filled by kx_server_default_settings() first; copied.
 * @param out receives the server, NULL on failure.
 */
KX_SERVER_API kx_server_error kx_server_create(const kx_server_settings* settings, kx_server** out);
/**
 * Takes new values of the settings that may change while the server runs:
 * screenshot_folder, package_folder (packages read from the new one on their
 * next request), rules_file and signatures_file (read again when their path
 * differs from the last one; NULL or "" empties them; linked clients get the
 * new ones at once), probe_text, agent_version (when it differs: as
 * kx_server_want_agent_version(server, -1, version)), kick_on_violation, kick_on_finding,
 * screenshot_period_ms, screenshot_area, scan_period_ms (both periods from
 * the next request on) and screenshot_timeout_ms. max_clients, the
 * callbacks, user, report_messages and the bounds stay as created. On a file
 * that does not read nothing changes and FILE or FORMAT is returned.
 */
KX_SERVER_API kx_server_error kx_server_update_settings(kx_server* server, const kx_server_settings* settings);
/** Frees the server and everything it holds. NULL is allowed. */
KX_SERVER_API void kx_server_destroy(kx_server* server);

/**
 * A client with the module entered the game in this slot: the handshake
 * starts at the next frame. A slot that held a client is emptied first.
 * @param name the player's name, for the log (may be NULL)
 * @param address the client's address, for the log (may be NULL)
 */
KX_SERVER_API kx_server_error kx_server_client_entered(kx_server* server, int slot, const char* name,
                                                       const char* address);
/** The client of this slot left: what it held is freed; its events already queued stay. */
KX_SERVER_API kx_server_error kx_server_client_left(kx_server* server, int slot);
/** The player of this slot changed name. */
KX_SERVER_API kx_server_error kx_server_client_rename(kx_server* server, int slot, const char* name);

/**
 * One payload that the client's module sent (a frame, "KX_P..." or
 * "KX_E..."). Handled now, within the client's bounds: over them it is
 * dropped and counted. Malformed bytes are dropped; never an error but
 * ARGUMENT, NO_CLIENT and LIMIT (over KX_SERVER_MAX_PAYLOAD).
 */
KX_SERVER_API kx_server_error kx_server_client_payload(kx_server* server, int slot, const void* data, size_t size);

/**
 * Runs the server: handshakes, re-sent messages, periodic screenshots and
 * scans, package pieces, timeouts. Call it once per game frame.
 * @param now_ms a clock in milliseconds that never goes back (any origin).
 */
KX_SERVER_API kx_server_error kx_server_frame(kx_server* server, uint64_t now_ms);

/**
 * Takes the oldest payload waiting for any client (only without a send
 * callback). Send it to that client inside the game's connection. With
 * capacity 0 it only tells the next payload's size (BUFFER, or EMPTY), so a
 * game can stop when its packet is full.
 * @param slot receives the client's slot
 * @param buffer receives the payload; capacity KX_SERVER_MAX_PAYLOAD is always enough
 * @param size receives its length (with BUFFER: the length it needs)
 * @return OK, EMPTY when none waits, BUFFER when it does not fit (it stays).
 */
KX_SERVER_API kx_server_error kx_server_next_payload(kx_server* server, int* slot, void* buffer, size_t capacity,
                                                     size_t* size);
/** Like kx_server_next_payload() for one slot's payloads only. */
KX_SERVER_API kx_server_error kx_server_next_payload_for(kx_server* server, int slot, void* buffer, size_t capacity,
                                                         size_t* size);

/** Takes the oldest event (only without an event callback): OK or EMPTY. */
KX_SERVER_API kx_server_error kx_server_next_event(kx_server* server, kx_server_event* event);

/** Copies the state of a slot's client. state->struct_size must be set. */
KX_SERVER_API kx_server_error kx_server_client_info(const kx_server* server, int slot, kx_server_client_state* state);

/**
 * Replaces the cvar rules with those of a text in the rules file's format
 * (one per line; '#' starts a comment). Linked clients get them at once.
 * @param error_line receives the first line that does not read (may be NULL)
 * @return OK, or FORMAT and the rules are left as they were.
 */
KX_SERVER_API kx_server_error kx_server_set_rules(kx_server* server, const char* text, int* error_line);
/** kx_server_set_rules() with a file's text. */
KX_SERVER_API kx_server_error kx_server_load_rules(kx_server* server, const char* path, int* error_line);

/**
 * Replaces the scan signature records with those of a text (one per line:
 * "digest PATH" of a file to read, "md5 HEX", "name NAME" (a module),
 * "process NAME" (at most 16 names a client takes from one server),
 * "pattern HEX ?? HEX... [module NAME]"). Linked clients get them at once.
 */
KX_SERVER_API kx_server_error kx_server_set_signatures(kx_server* server, const char* text, int* error_line);
/** kx_server_set_signatures() with a file's text. */
KX_SERVER_API kx_server_error kx_server_load_signatures(kx_server* server, const char* path, int* error_line);

/** Saves later screenshots in this folder (made if missing); NULL or "": not saved. */
KX_SERVER_API kx_server_error kx_server_set_screenshot_folder(kx_server* server, const char* folder);

/** Asks the client's module for a cvar's value: a KX_SERVER_EVENT_CVAR_VALUE answers. */
KX_SERVER_API kx_server_error kx_server_query_cvar(kx_server* server, int slot, const char* name);
/** Asks for a cvar's value and turns the module's violation reports on. */
KX_SERVER_API kx_server_error kx_server_query_cvar_reports(kx_server* server, int slot, const char* name);
/** Asks for the key bindings whose command holds text: a KX_SERVER_EVENT_BINDINGS answers. */
KX_SERVER_API kx_server_error kx_server_query_bindings(kx_server* server, int slot, const char* text);
/**
 * Asks for a screenshot with its upload; a KX_SERVER_EVENT_SCREENSHOT
 * follows. NOT_LINKED before the handshake.
 * @param request_number receives its number (may be NULL)
 */
KX_SERVER_API kx_server_error kx_server_request_screenshot(kx_server* server, int slot, int* request_number);
/**
 * Asks for a protection scan by name: modules, module-list, memory, tracer,
 * preload, code-diff, wxmemory, processes, driver, interposed, all,
 * module-facts, summary, memory-digest, drives, drive-digest, folder;
 * argument is what the scan takes (a file name, "OFFSET LENGTH", a folder,
 * function names separated by blanks; may be NULL). A
 * KX_SERVER_EVENT_SCAN_RESULT answers, findings come as KX_SERVER_EVENT_FINDING.
 */
KX_SERVER_API kx_server_error kx_server_request_scan(kx_server* server, int slot, const char* scan,
                                                     const char* argument);
/** The selector byte that a scan's results and findings carry (their code), by the scan's name. */
KX_SERVER_API kx_server_error kx_server_scan_selector(const char* scan, int* selector);
/** A console line for the player. */
KX_SERVER_API kx_server_error kx_server_send_console(kx_server* server, int slot, const char* text);
/**
 * Wants another agent version of this client (slot -1: of every client and
 * of those to come): new link numbers and the handshake again, so the module
 * fetches the signed package from the package folder, checks and loads it;
 * KX_SERVER_EVENT_UPDATE_DELIVERED tells when it runs it.
 */
KX_SERVER_API kx_server_error kx_server_want_agent_version(kx_server* server, int slot, int version);

#ifdef __cplusplus
}
#endif

#endif /* KESTRIX_SERVER_H */
