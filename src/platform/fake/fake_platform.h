// The platform of the tests: a clock the test moves, files kept in a private
// temporary directory, a name table, an in-memory datagram network and a
// table of fake libraries. Nothing here reads the real time or the network.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/fake/memory_files.h"
#include "platform/platform.h"

namespace kx {

// Where the fake platform keeps its files: in a private temporary folder, or
// in memory (MemoryFiles: where the C library allows it, see
// MemoryFiles::available).
enum class FakeFiles { on_disk, in_memory };

class FakePlatform : public Platform {
public:
    struct Datagram {
        std::string address;
        uint16_t port = 0;
        std::vector<uint8_t> bytes;
    };

    // A scripted display surface.
    struct Surface {
        int32_t width = 0;
        int32_t height = 0;
        int32_t bits_per_pixel = 32;
        int32_t pitch = 0;            // bytes per row, at least width * bytes per pixel
        std::vector<uint8_t> bytes;   // pitch * height
        bool has_palette = true;      // an 8-bit surface that can report its palette
        std::array<PaletteEntry, 256> palette{};
        // A 32-bit surface whose pixels the probe finds stored in 3 bytes.
        bool packed_pixels = false;
    };

    struct SocketState {
        bool open = false;
        bool nonblocking = false;
        bool reuse = false;
        int port = -1;  // -1 until bound
        std::deque<Datagram> inbox;  // address and port: the sender
    };

    // Creates the file root in the system's temporary folder; the destructor removes it with all
    // it holds. With files in memory nothing is made on the disk, and real
    // libraries cannot be loaded.
    explicit FakePlatform(FakeFiles files = FakeFiles::on_disk);
    ~FakePlatform() override;
    FakePlatform(const FakePlatform&) = delete;
    FakePlatform& operator=(const FakePlatform&) = delete;

    // Clock. The tick starts at 0 and moves only when the test moves it.
    void set_tick(uint32_t ms) { tick_ = ms; }
    void advance(uint32_t ms) { tick_ += ms; }  // wraps like the real tick
    void set_calendar_time(int64_t seconds) { calendar_time_ = seconds; }
    void set_local_time(const LocalTime& time) { local_time_ = time; }

    // Files. Every module path lands inside root(): '\' becomes '/', a drive
    // prefix "D:" becomes the folder "D_", a rooted path is placed under the
    // root, a relative one under the current directory, and ".." never climbs
    // out of the root.
    const std::string& root() const { return root_; }
    // The store of the files when they are kept in memory, else null. Its
    // paths are host paths.
    MemoryFiles* memory_files() { return memory_files_.get(); }
    std::string host_path(const char* module_path) const;
    // Module-style path, "C:\game" at first; its folder is created.
    void set_current_directory(std::string path);

    // Replacing files: with a fault set for a file (a module path), every
    // replace_file of it writes that many bytes of its temporary file (at
    // most all of them) and then fails, as a full disk or a failed flush or
    // move would; the old file stays. Other files are replaced as usual.
    void set_replace_fault(const std::string& path, size_t at) {
        replace_fault_path_ = host_path(path.c_str());
        replace_fault_ = at;
    }
    void clear_replace_fault() { replace_fault_.reset(); }
    long replace_calls() const { return replace_calls_; }
    // Opens for writing that were not appends: a file rewritten in place.
    long in_place_writes() const { return in_place_writes_; }
    // directory_is_private refuses this directory (a module path), with the
    // reason given.
    void refuse_directory(const std::string& path, std::string reason) {
        refused_directories_[host_path(path.c_str())] = std::move(reason);
    }
    void allow_directories() { refused_directories_.clear(); }

    // The player's home folders (module paths), none at first.
    void set_player_homes(std::vector<std::string> folders) { player_homes_ = std::move(folders); }

    void set_process_id(uint32_t id) { process_id_ = id; }
    void set_memory_info(const MemoryInfo& info) { memory_info_ = info; }

    // Names: lookup_host answers from this table only and records each name.
    void add_host(const std::string& name, const char* dotted_address);
    const std::vector<std::string>& lookups() const { return lookups_; }

    // Datagrams. A taken port is held elsewhere without address reuse, so no
    // bind to it succeeds. Two sockets may share a port only when both asked
    // for reuse.
    void take_port(uint16_t port) { taken_ports_.insert(port); }
    void set_udp_open_fails(bool fails) { udp_open_fails_ = fails; }
    // Queues a datagram for the open socket bound to port, as sent from the
    // given address and port; false when no socket is bound there.
    static constexpr const char* kDefaultSender = "192.0.2.1";
    static constexpr uint16_t kDefaultSenderPort = 16567;
    bool inject(uint16_t port, const void* data, int length, const char* from = kDefaultSender,
                uint16_t from_port = kDefaultSenderPort);
    bool inject(uint16_t port, const std::string& text, const char* from = kDefaultSender,
                uint16_t from_port = kDefaultSenderPort) {
        return inject(port, text.data(), int(text.size()), from, from_port);
    }
    // Every datagram sent is recorded; one sent to kLoopback also reaches
    // the socket bound to its port there, as from the sender's port.
    static constexpr const char* kLoopback = "127.0.0.1";
    const std::vector<Datagram>& sent() const { return sent_; }
    void clear_sent() { sent_.clear(); }
    // Forgets the datagrams sent, the names looked up and the libraries
    // asked for.
    void forget_calls() {
        sent_.clear();
        lookups_.clear();
        library_loads_.clear();
    }
    int open_socket_count() const;
    // The state of a socket id ever returned by udp_open; null for others.
    const SocketState* socket_state(int socket) const;

    // Libraries. A path matches when it maps to the same host path, so the
    // module may spell it with either separator or relative to the current
    // directory. Each load of a known path returns that library's handle;
    // a verified load of one does so only when the file at its path exists
    // and its bytes pass the check.
    void add_library(const std::string& path, std::map<std::string, void*> routines);
    const std::vector<std::string>& library_loads() const { return library_loads_; }  // every path asked
    int library_frees() const { return library_frees_; }
    int libraries_held() const;  // loads not yet freed
    // With real libraries on, a path that is not in the table is loaded as
    // the real shared library at its host path (tests of a real agent).
    void set_real_libraries(bool on) { real_libraries_ = on; }
    // Runs between the check of a verified load and the load itself, as an
    // attacker who swaps the file at that moment would.
    void on_library_checked(std::function<void()> hook) { library_checked_ = std::move(hook); }

    // Display. display_open finds the scripted surface, if any; locks point
    // straight into its bytes. A scripted foreground window, if any, answers
    // foreground_window.
    static Surface make_surface(int32_t width, int32_t height, int32_t bits_per_pixel, int32_t pitch = 0);
    void set_surface(Surface surface) { surface_ = std::move(surface), has_surface_ = true; }
    void remove_surface() { has_surface_ = false, surface_open_ = false; }
    Surface& surface() { return surface_; }
    void set_lock_fails(bool fails) { lock_fails_ = fails; }
    void set_foreground(const ForegroundWindow& window) { foreground_ = window, has_foreground_ = true; }
    void clear_foreground() { has_foreground_ = false; }
    int display_opens() const { return display_opens_; }
    int display_closes() const { return display_closes_; }
    int display_locks() const { return display_locks_; }
    int probe_draws() const { return probe_draws_; }
    bool display_locked() const { return locked_; }

    // Protection scans: the fake process's modules, memory (regions with
    // bytes), tracer, the user's other processes and drives.
    void set_modules(std::vector<LoadedModule> modules) { modules_ = std::move(modules); }
    // A region of the given rights holding bytes; read_memory reads them.
    void add_memory(uintptr_t start, std::vector<uint8_t> bytes, bool writable, bool executable, bool anonymous);
    // A region with the rights and kind given (its size the bytes').
    void add_region(MemoryRegion region, std::vector<uint8_t> bytes);
    // Puts the bytes of the region that starts at start in place of its own.
    void set_region_bytes(uintptr_t start, std::vector<uint8_t> bytes);
    void clear_memory() { memory_.clear(); }
    void set_tracer(const TracerState& tracer) { tracer_ = tracer; }
    // A process; another user's is there but never listed.
    void add_process(uint32_t id, const std::string& name, const std::string& executable, bool same_user = true);
    void set_drives(std::vector<std::string> drives) { drives_ = std::move(drives); }
    long process_reads() const { return process_reads_; }
    // A process's program: the file at its executable path in the file
    // root, with an identity the test sets (its size the file's); how often
    // a program file was opened.
    void set_program_identity(uint32_t id, ProgramIdentity identity) { processes_[id].identity = identity; }
    long program_opens() const { return program_opens_; }
    // A process holding this one's memory file open behind descriptors
    // other descriptors first; hidden: its descriptors cannot be read.
    void set_descriptors(uint32_t id, size_t descriptors, bool holds_memory, bool hidden = false);
    long descriptor_reads() const { return descriptor_reads_; }
    // What function_lookup answers for a name (none: nothing defines it);
    // with lookups_known false it cannot tell.
    void set_function(const std::string& name, FunctionLookup lookup) { functions_[name] = std::move(lookup); }
    void set_lookups_known(bool known) { lookups_known_ = known; }

    uint64_t microseconds() override { return uint64_t(tick_) * 1000u; }
    bool loaded_modules(std::vector<LoadedModule>& modules) override;
    bool memory_regions(std::vector<MemoryRegion>& regions) override;
    // In parts of at most kListingPartEntries (or fewer once the clock is
    // past the deadline), as a process with many mappings would be read.
    static constexpr size_t kListingPartEntries = 100;
    ListingPart loaded_modules_part(std::vector<LoadedModule>& modules, bool fresh, uint64_t deadline) override;
    ListingPart memory_regions_part(std::vector<MemoryRegion>& regions, bool fresh, uint64_t deadline) override;
    // The entries the last part handed out.
    size_t last_listing_part() const { return last_listing_part_; }
    size_t read_memory(uintptr_t address, void* buffer, size_t size) override;
    TracerState tracer() override { return tracer_; }
    bool user_processes(std::vector<uint32_t>& ids) override;
    bool process_entry(uint32_t id, ProcessEntry& entry) override;
    std::FILE* open_process_program(uint32_t id, ProgramIdentity& identity) override;
    HolderCheck holds_memory_file(uint32_t id, int& next, size_t limit, size_t& read) override;
    bool function_lookup(const char* name, FunctionLookup& lookup) override;
    bool drive_identifiers(std::vector<std::string>& identifiers) override;
    bool system_library_folders(std::vector<std::string>& folders) override;
    bool list_folder(const char* path, std::vector<FolderEntry>& entries, size_t limit, bool& more) override;

    void set_library_extension(std::string extension) { library_extension_ = std::move(extension); }
    void set_platform_letter(char letter) { platform_letter_ = letter; }

    uint32_t tick() override {
        ++tick_reads_;
        return tick_;
    }
    // How often the module read the clock; tests of the hot path check it.
    long tick_reads() const { return tick_reads_; }
    void reset_tick_reads() { tick_reads_ = 0; }
    int64_t calendar_time() override { return calendar_time_; }
    LocalTime local_time() override { return local_time_; }

    std::string current_directory() override { return current_directory_; }
    bool make_directory(const char* path) override;
    bool remove_file(const char* path) override;
    bool make_writable(const char* path) override;
    std::FILE* open_file(const char* path, const char* mode) override;
    void flush_to_disk(std::FILE* file) override {
        std::fflush(file);
        ++disk_flushes_;
    }
    // The system's own replace on the host path, unless a fault is set.
    bool replace_file(const char* path, const void* data, size_t length) override;
    bool directory_is_private(const char* path, std::string& reason) override;
    long disk_flushes() const { return disk_flushes_; }
    bool file_inside(const char* directory, const char* path) override;
    bool final_file_name(const char* path, std::string& name) override;
    bool folder_within(const char* outer, const char* inner) override;
    void player_home_folders(std::vector<std::string>& folders) override { folders = player_homes_; }

    uint32_t process_id() override { return process_id_; }
    MemoryInfo memory_info() override { return memory_info_; }
    // The real source of the machine: what a far end would have to guess.
    bool system_random(void* out, size_t length) override;

    void* load_library(const char* path) override;
    void* find_routine(void* library, const char* name) override;
    void free_library(void* library) override;
    // With real libraries on, a path outside the table goes to the system's
    // own verified load.
    void* load_verified_library(const char* path, size_t limit, const LibraryCheck& accept) override;

    int udp_open() override;
    bool udp_set_nonblocking(int socket) override;
    bool udp_set_reuse(int socket) override;
    bool udp_bind(int socket, uint16_t port) override;
    // The fake network has one host: any valid local address binds the port.
    bool udp_bind_address(int socket, const char* local_address, uint16_t port) override;
    int udp_receive(int socket, void* buffer, int size, UdpSender* from) override;
    int udp_send_to(int socket, const char* address, uint16_t port, const void* data, int length) override;
    void udp_close(int socket) override;
    bool lookup_host(const char* name, uint8_t address[4]) override;

    bool display_open() override;
    void display_close() override;
    bool display_lock(const DisplayArea& wanted, DisplayView& view) override;
    void display_unlock(bool write_back) override;
    bool display_palette(PaletteEntry (&entries)[256]) override;
    void display_draw_probe() override;
    bool foreground_window(ForegroundWindow& window) override;

    // Runs the real POSIX guard, so tests can raise genuine faults.
    GuardOutcome guarded_call(void (*fn)(void*), void* context) override;

    const char* library_extension() const override { return library_extension_.c_str(); }
    char platform_letter() const override { return platform_letter_; }

private:
    struct Library {
        std::map<std::string, void*> routines;
        int held = 0;
    };

    SocketState* open_socket(int socket);
    Library* library_of(void* handle);
    // The bytes of a file at a host path, at most limit of them.
    bool read_whole_file(const std::string& host, size_t limit, std::vector<uint8_t>& bytes) const;

    std::string root_;
    std::unique_ptr<MemoryFiles> memory_files_;  // null: files on disk
    std::string current_directory_ = "C:\\game";
    std::string current_host_;  // host_path of the current directory

    uint32_t tick_ = 0;
    long tick_reads_ = 0;
    long disk_flushes_ = 0;
    std::optional<size_t> replace_fault_;
    std::string replace_fault_path_;
    long replace_calls_ = 0;
    long in_place_writes_ = 0;
    std::map<std::string, std::string> refused_directories_;  // by host path
    std::vector<std::string> player_homes_;
    int64_t calendar_time_ = 0;
    LocalTime local_time_;
    uint32_t process_id_ = 4321;
    MemoryInfo memory_info_{4096, 0x10000, 0x7FFEFFFF};

    std::map<std::string, std::array<uint8_t, 4>> hosts_;
    std::vector<std::string> lookups_;

    std::vector<SocketState> sockets_;  // index = socket id
    std::set<uint16_t> taken_ports_;
    bool udp_open_fails_ = false;
    uint16_t next_ephemeral_port_ = 49152;
    std::vector<Datagram> sent_;

    std::map<std::string, Library> libraries_;  // by host path; nodes never move
    std::vector<std::string> library_loads_;
    int library_frees_ = 0;
    bool real_libraries_ = false;
    std::vector<void*> real_handles_;  // one entry per load not yet freed
    std::function<void()> library_checked_;

    Surface surface_;
    bool has_surface_ = false;
    bool surface_open_ = false;
    bool locked_ = false;
    bool lock_fails_ = false;
    int display_opens_ = 0;
    int display_closes_ = 0;
    int display_locks_ = 0;
    int probe_draws_ = 0;
    ForegroundWindow foreground_;
    bool has_foreground_ = false;

    struct FakeRegion {
        MemoryRegion region;
        std::vector<uint8_t> bytes;
    };
    struct FakeProcess {
        ProcessEntry entry;
        bool same_user = true;
        ProgramIdentity identity;
        size_t descriptors = 0;
        bool holds_memory = false;  // its last descriptor
        bool hidden = false;
    };
    std::vector<LoadedModule> modules_;
    size_t module_listing_next_ = 0;
    size_t region_listing_next_ = 0;
    size_t last_listing_part_ = 0;
    std::vector<FakeRegion> memory_;  // by start
    TracerState tracer_;
    std::map<uint32_t, FakeProcess> processes_;
    std::vector<std::string> drives_;
    long process_reads_ = 0;
    long program_opens_ = 0;
    long descriptor_reads_ = 0;
    std::map<std::string, FunctionLookup> functions_;
    bool lookups_known_ = true;

    std::string library_extension_ = ".so";
    char platform_letter_ = 'L';
};

}  // namespace kx
