// Everything the module needs from the operating system, behind one narrow
// interface: posix/ for Linux, win32/ for Windows, fake/ for tests. Protocol
// code never includes a system header for these services.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace kx {

struct LocalTime {
    int year = 1970;   // four digits
    int month = 1;     // 1..12
    int day = 1;       // 1..31
    int hour = 0;      // 0..23
    int minute = 0;
    int second = 0;
    int weekday = 4;   // 0 = Sunday
};

struct MemoryInfo {
    uint32_t page_size = 0;
    uintptr_t lowest_address = 0;
    uintptr_t highest_address = 0;
};

// The sender of a received datagram: dotted IPv4 text and port.
struct UdpSender {
    char address[16] = {};
    uint16_t port = 0;
};

// Result of Platform::guarded_call.
enum class GuardOutcome { completed, fault };

// A rectangle of display pixels: left and top from the screen's top-left.
struct DisplayArea {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// A locked part of the display surface. Pixels are stored as the surface
// stores them: 8 bits = a palette index; 15 = 16-bit little-endian words of
// 5-5-5 (red highest); 16 = 5-6-5 words; 24 = bytes blue, green, red;
// 32 = bytes blue, green, red and one more.
struct DisplayView {
    int32_t width = 0;           // the whole surface, in pixels
    int32_t height = 0;
    int32_t bits_per_pixel = 0;
    int32_t row_length = 0;      // bytes of picture in one surface row
    DisplayArea area;            // the part held: the wanted area cut to the surface (may be empty)
    uint8_t* pixels = nullptr;   // first byte of area's top-left pixel
    int32_t pitch = 0;           // bytes from one row of area to the next
};

// Bytes that one pixel takes at a bit depth (15 bits take 2).
inline int32_t display_bytes_per_pixel(int32_t bits_per_pixel) { return (bits_per_pixel + 7) / 8; }

// One colour of an 8-bit surface's palette.
struct PaletteEntry {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    uint8_t flags = 0;
};

// Show states of a window: odd values are visible.
inline constexpr int32_t kShowNormal = 1;
inline constexpr int32_t kShowMinimized = 2;
inline constexpr int32_t kShowMaximized = 3;

// The window that holds the keyboard focus.
struct ForegroundWindow {
    uint32_t owner_process = 0;  // 0 when unknown
    // Its normal (restored) rectangle on the screen; right and bottom are
    // one past the last pixel.
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    int32_t show_state = kShowNormal;
};

// What the protection scans read of this process and of the machine. Texts
// are cut to their fields; every list is refilled, never appended to.
inline constexpr int kScanPathSize = 512;
inline constexpr int kScanNameSize = 64;

// A library or program file mapped into this process.
struct LoadedModule {
    char path[kScanPathSize] = {};  // as the system names it; empty for none
    uintptr_t base = 0;             // lowest mapped address
    uintptr_t mapped_size = 0;      // from base to the end of the last mapping
    bool listed_by_loader = false;  // false: mapped without the system's loader
    // Put by the loader before the program's own dependencies (LD_PRELOAD,
    // /etc/ld.so.preload); whatever the environment says now.
    bool preloaded = false;
};

// A range of this process's address space with its rights.
struct MemoryRegion {
    uintptr_t start = 0;
    uintptr_t size = 0;
    bool readable = false;
    bool writable = false;
    bool executable = false;
    bool anonymous = false;  // backed by no file
    // Mapped from a program or library file (on Windows an image section):
    // with readable, executable and not writable, code that every copy of
    // the game holds alike, the only memory a server may have read.
    bool image = false;
    // Mapped from a file no folder holds: a memory file (memfd), or a file
    // deleted since.
    bool memory_file = false;
    bool deleted = false;
    // Where in its file the mapping starts (Linux); 0 where the system does
    // not tell (a Windows image maps its sections by its own headers).
    uint64_t file_offset = 0;
};

// What one call of a list read in parts did.
enum class ListingPart : uint8_t { more, done, failed };

// A debugger or tracer attached to this process.
struct TracerState {
    bool known = false;   // the system said whether one is attached
    bool attached = false;
    uint32_t process_id = 0;            // 0 when the system does not tell
    char name[kScanNameSize] = {};      // empty unless it runs as the same user
    // Whether another process could have attached or written our memory:
    // the system's dumpable flag (0 no, 1 yes, 2 only for the system's
    // administrator) and its ptrace restriction (0 any process of the
    // user, 1 only the game's ancestors, 2 only the administrator, 3 none);
    // -1 where the system does not tell.
    int dumpable = -1;
    int ptrace_restriction = -1;
};

// Another process of the same user.
struct ProcessEntry {
    uint32_t id = 0;
    char name[kScanNameSize] = {};        // the system's short name
    char executable[kScanPathSize] = {};  // its program file, empty when hidden
};

// What tells one program file's content from another's without reading it:
// a file is digested again only when one of these changed.
struct ProgramIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modified = 0;  // nanoseconds since 1970
    bool operator==(const ProgramIdentity& o) const {
        return device == o.device && inode == o.inode && size == o.size && modified == o.modified;
    }
};

// What another process holds of this one.
enum class HolderCheck : uint8_t { no, yes, unreadable };

// A module that defines a function the game may call.
struct FunctionDefinition {
    char path[kScanPathSize] = {};  // as the module list names it
    bool program = false;           // the game's program itself
    bool preloaded = false;         // as LoadedModule::preloaded
};

// Where a function the game calls is defined, and which definition its calls
// reach: definers in the loader's search order (on Windows the exporting
// DLL, after the module a hook leads into).
struct FunctionLookup {
    std::vector<FunctionDefinition> definers;
    int reached = -1;  // index in definers; -1 when nothing defines it
    bool hooked = false;  // Windows: the import table or the first bytes lead elsewhere
};

// One entry of a folder.
struct FolderEntry {
    char name[256] = {};
};

class Platform {
public:
    virtual ~Platform() = default;

    // Time. The tick is a 32-bit millisecond counter that wraps.
    virtual uint32_t tick() = 0;
    virtual int64_t calendar_time() = 0;  // seconds since 1970
    virtual LocalTime local_time() = 0;

    // Files. Paths use '\' as the module writes them; implementations map it.
    virtual std::string current_directory() = 0;
    virtual bool make_directory(const char* path) = 0;  // true also when it exists
    virtual bool remove_file(const char* path) = 0;
    virtual bool make_writable(const char* path) = 0;
    virtual std::FILE* open_file(const char* path, const char* mode) = 0;
    // Flushes the stream and asks the system to put it on the disk now.
    virtual void flush_to_disk(std::FILE* file) = 0;
    // Puts exactly these bytes in place of the file at path, whole or not at
    // all: a temporary file in the same folder is written, put on the disk
    // and moved over the old one in one step (an old file keeps its
    // permissions). False when any step failed; the old file is then as it
    // was and no temporary file stays behind.
    virtual bool replace_file(const char* path, const void* data, size_t length) = 0;
    // The same, whole or not at all for every reader, but the new bytes are
    // only handed to the disk, not waited for: for files written afresh that
    // nothing relies on across a power cut (saved screenshots and their
    // pages), since waiting for a busy disk holds the game's frame for tens
    // of milliseconds.
    virtual bool replace_file_unflushed(const char* path, const void* data, size_t length) {
        return replace_file(path, data, length);
    }
    // Whether a directory may hold the module's files: it belongs to the
    // user the process runs as and nobody else may write in it. When not,
    // reason tells why in a few words.
    virtual bool directory_is_private(const char* path, std::string& reason) = 0;
    // True when path names an existing regular file that lies below
    // directory once every symbolic link in both is resolved.
    virtual bool file_inside(const char* directory, const char* path) = 0;
    // The name of the file that opening path reaches, as the system keeps
    // it: links followed and, on Windows, the long name in its stored case,
    // without the trailing dots and blanks the system drops. False when path
    // reaches no regular file (the forms that cannot tell refuse every path).
    virtual bool final_file_name(const char*, std::string& name) {
        name.clear();
        return false;
    }
    // True when inner is the folder outer or lies below it once every link in
    // both is resolved; false when either is no folder.
    virtual bool folder_within(const char*, const char*) { return false; }
    // The player's home folder (Linux: $HOME and the account's folder;
    // Windows: the profile folder) in each spelling the system gives it, and
    // where its links lead when that differs; empty when the system does not
    // tell.
    virtual void player_home_folders(std::vector<std::string>& folders) { folders.clear(); }
    // Whether the first length bytes of text end in the separator '\'. On
    // the double-byte code pages of Windows (Japanese, Chinese) the second
    // byte of a character may be 0x5C, so the system tells; in UTF-8 and
    // single-byte texts it is the last byte.
    virtual bool ends_in_separator(const char* text, size_t length) {
        return text != nullptr && length > 0 && text[length - 1] == '\\';
    }

    // Process.
    virtual uint32_t process_id() = 0;
    virtual MemoryInfo memory_info() = 0;

    // Fills out with length bytes from the operating system's secure random
    // source; false when it cannot deliver them all.
    virtual bool system_random(void* out, size_t length) = 0;

    // Dynamic libraries; handles are opaque, null on failure.
    virtual void* load_library(const char* path) = 0;
    virtual void* find_routine(void* library, const char* name) = 0;
    virtual void free_library(void* library) = 0;
    // Loads a library only from bytes that accept approved: the file is read
    // once (a file above limit bytes is refused unread), accept sees those
    // bytes, and exactly they are loaded, so a change to the file after the
    // read never reaches the process. Null when the file cannot be read,
    // accept refuses it or the load fails. free_library releases it.
    using LibraryCheck = std::function<bool(const uint8_t* bytes, size_t length)>;
    virtual void* load_verified_library(const char* path, size_t limit, const LibraryCheck& accept) = 0;

    // UDP. A socket is a small non-negative number, -1 for none.
    virtual int udp_open() = 0;
    virtual bool udp_set_nonblocking(int socket) = 0;
    virtual bool udp_set_reuse(int socket) = 0;
    virtual bool udp_bind(int socket, uint16_t port) = 0;  // all local addresses
    // Binds to one local address (dotted IPv4); an empty or null text means
    // all local addresses.
    virtual bool udp_bind_address(int socket, const char* local_address, uint16_t port) {
        if (local_address == nullptr || local_address[0] == '\0') return udp_bind(socket, port);
        return false;
    }
    // Bytes received (> 0), or 0 when nothing is waiting or on error. When
    // from is not null it receives the sender of the datagram.
    virtual int udp_receive(int socket, void* buffer, int size, UdpSender* from) = 0;
    // Address is a dotted IPv4 text. Returns bytes sent or -1.
    virtual int udp_send_to(int socket, const char* address, uint16_t port, const void* data, int length) = 0;
    virtual void udp_close(int socket) = 0;
    // Host-name lookup: the first IPv4 address, bytes in network order.
    virtual bool lookup_host(const char* name, uint8_t address[4]) = 0;

    // The display surface: the screen's picture as the graphics system
    // holds it. Everything here runs on the caller's thread and may block
    // for a moment (a lock waits until the surface can be read).
    //
    // Opens the primary surface; true when it can be locked. Opening an
    // open surface closes it first. False on a machine without a display.
    virtual bool display_open() = 0;
    // Releases the surface; harmless when none is open.
    virtual void display_close() = 0;
    // Readies the open surface for locks of areas up to width x height
    // pixels, a step per call, so that the first such lock costs no more
    // than later ones. True when nothing was left to do; false after a step:
    // call again (on a later frame) until it answers true.
    virtual bool display_prepare(int32_t width, int32_t height) {
        (void)width, (void)height;
        return true;
    }
    // Locks the surface for reading the wanted area (in pixels; parts outside
    // the surface are left out of view.area). False when no surface is open
    // or it cannot be locked. The view stays valid until display_unlock.
    virtual bool display_lock(const DisplayArea& wanted, DisplayView& view) = 0;
    // Ends a lock. With write_back, bytes the caller changed through the view
    // reach the screen (an implementation that reads a copy writes it back).
    virtual void display_unlock(bool write_back) = 0;
    // The 256 colours of an 8-bit surface: its own palette, else the
    // system's. False when neither can be read.
    virtual bool display_palette(PaletteEntry (&entries)[256]) = 0;
    // Draws the probe colour 0xF9F9F9 into pixels 0 and 1 of row 0 of the
    // screen through the system's drawing path (not through a lock), so that
    // a caller can learn how the surface stores pixels.
    virtual void display_draw_probe() = 0;
    // The window holding the keyboard focus: false when none does or it
    // cannot be told.
    virtual bool foreground_window(ForegroundWindow& window) = 0;

    // Runs fn(context) and reports whether an operating-system fault (access
    // violation, bus error, illegal instruction, arithmetic trap) was raised
    // in it. The host's own fault handlers are in place again on return.
    virtual GuardOutcome guarded_call(void (*fn)(void*), void* context) = 0;

    // Protection scans. Everything here only reads; nothing stops, changes
    // or opens another process for writing. The forms that cannot tell
    // answer false (or 0) and leave the lists empty.
    //
    // Microseconds of a steady clock, for the scans' time budget.
    virtual uint64_t microseconds() { return uint64_t(tick()) * 1000u; }
    // The libraries and the program of this process.
    virtual bool loaded_modules(std::vector<LoadedModule>& modules) {
        modules.clear();
        return false;
    }
    // The mapped regions of this process, lowest first; the kernel's own
    // (vDSO, vsyscall) left out.
    virtual bool memory_regions(std::vector<MemoryRegion>& regions) {
        regions.clear();
        return false;
    }
    // The same two lists read a part at a time, so that no one call costs
    // much in a process with thousands of mappings. fresh empties the list
    // and starts it again; each call appends what it read until
    // microseconds() reaches deadline (a few entries at least), and answers
    // done once the list is whole. One listing of each kind is kept open;
    // the caller that did not start it starts it fresh. These forms list
    // whole on every call.
    virtual ListingPart loaded_modules_part(std::vector<LoadedModule>& modules, bool, uint64_t) {
        return loaded_modules(modules) ? ListingPart::done : ListingPart::failed;
    }
    virtual ListingPart memory_regions_part(std::vector<MemoryRegion>& regions, bool, uint64_t) {
        return memory_regions(regions) ? ListingPart::done : ListingPart::failed;
    }
    // Copies bytes of this process's memory without faulting, code that is
    // executable only included where the system allows it: the bytes
    // copied, which stop at the first page it cannot read.
    virtual size_t read_memory(uintptr_t, void*, size_t) { return 0; }
    virtual TracerState tracer() { return {}; }
    // The other processes of the user this one runs as, by id.
    virtual bool user_processes(std::vector<uint32_t>& ids) {
        ids.clear();
        return false;
    }
    // The names of one of them; false when it is gone or not the user's.
    virtual bool process_entry(uint32_t, ProcessEntry&) { return false; }
    // The program file of one of the user's processes, opened for reading
    // (on Linux the file the process runs, even if renamed or deleted since),
    // and its identity. Null when it is gone, not the user's or unreadable.
    virtual std::FILE* open_process_program(uint32_t, ProgramIdentity&) { return nullptr; }
    // Whether one of the user's processes holds this process's memory file
    // (/proc/<pid>/mem) open: its descriptors numbered from next on, at most
    // limit of them; next becomes the number to go on from, -1 once all were
    // read (or on yes), and read how many were read. unreadable where the
    // system keeps its descriptors from us.
    virtual HolderCheck holds_memory_file(uint32_t, int& next, size_t, size_t& read) {
        next = -1;
        read = 0;
        return HolderCheck::unreadable;
    }
    // Which loaded modules define the function (a C identifier) and which of
    // them the game's calls reach; false when the system cannot tell.
    virtual bool function_lookup(const char*, FunctionLookup& lookup) {
        lookup = FunctionLookup{};
        return false;
    }
    // The identifiers of the machine's fixed drives, one text each.
    virtual bool drive_identifiers(std::vector<std::string>& identifiers) {
        identifiers.clear();
        return false;
    }
    // The folders that hold the system's own libraries, as the system
    // writes paths.
    virtual bool system_library_folders(std::vector<std::string>& folders) {
        folders.clear();
        return false;
    }
    // The first limit entries of a folder (module path) in the system's
    // order, "." and ".." left out; more tells whether others follow. False
    // when it cannot be read.
    virtual bool list_folder(const char*, std::vector<FolderEntry>& entries, size_t, bool& more) {
        entries.clear();
        more = false;
        return false;
    }

    // The library file extension, ".so" or ".dll", and the platform letter.
    virtual const char* library_extension() const = 0;
    virtual char platform_letter() const = 0;
};

// The platform the exported module runs on.
Platform& system_platform();

}  // namespace kx
