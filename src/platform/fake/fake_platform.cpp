#include "platform/fake/fake_platform.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "util/address.h"
#if defined(_WIN32)
#include "platform/win32/real_path.h"
#else
#include "platform/posix/real_path.h"
#endif

namespace kx {
namespace {

// Appends the parts of a path ('\\' or '/' between them) to host, each
// behind a '/', dropping "." and empty parts; ".." removes the last part, but
// none of the first keep characters (the root).
void append_parts(std::string& host, size_t keep, const char* path) {
    const char* p = path;
    while (*p != '\0') {
        if (*p == '/' || *p == '\\') {
            ++p;
            continue;
        }
        const char* part = p;
        while (*p != '\0' && *p != '/' && *p != '\\') ++p;
        const size_t n = size_t(p - part);
        if (n == 2 && part[0] == '.' && part[1] == '.') {
            if (host.size() > keep) host.resize(host.rfind('/'));
        } else if (n != 1 || part[0] != '.') {
            host += '/';
            host.append(part, n);
        }
    }
}

// The host path of a module path: a drive prefix "D:" becomes the folder
// "D_" below the root, a rooted path goes below the root, a relative one
// below base (a host path inside the root).
std::string resolve(const std::string& root, const std::string& base, const char* path) {
    std::string host;
    host.reserve(base.size() + std::strlen(path) + 4);
    if (std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
        host = root;
        host += '/';
        host += char(std::toupper(static_cast<unsigned char>(path[0])));
        host += '_';
        path += 2;
    } else if (path[0] == '/' || path[0] == '\\') {
        host = root;
    } else {
        host = base;
    }
    append_parts(host, root.size(), path);
    return host;
}

// A dotted quad to its four bytes; false for any other text.
bool parse_dotted_quad(const char* text, uint8_t bytes[4]) {
    unsigned parts[4];
    if (!is_dotted_quad(text) || std::sscanf(text, "%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]) != 4) {
        return false;
    }
    for (int i = 0; i < 4; ++i) bytes[i] = uint8_t(parts[i]);
    return true;
}

// A new, empty directory of its own in the system's temporary folder.
std::string make_private_directory() {
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    std::random_device seed;
    for (int attempt = 0; !error && attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "kxfake.%08x", unsigned(seed()));
        const std::filesystem::path candidate = base / name;
        if (std::filesystem::create_directory(candidate, error)) return candidate.generic_string();
    }
    std::abort();  // no test can run without it
}

}  // namespace

FakePlatform::FakePlatform(FakeFiles files) {
    if (files == FakeFiles::in_memory) {
        if (!MemoryFiles::available()) {
            std::fprintf(stderr, "fake platform: this C library cannot keep files in memory\n");
            std::abort();
        }
        root_ = "/kxfake.memory";  // a name only: nothing of it is on the disk
        memory_files_ = std::make_unique<MemoryFiles>(root_);
    } else {
        root_ = make_private_directory();
    }
    set_current_directory(current_directory_);
}

FakePlatform::~FakePlatform() {
    for (void* handle : real_handles_) system_platform().free_library(handle);
    if (memory_files_ != nullptr) return;
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

std::string FakePlatform::host_path(const char* module_path) const {
    return resolve(root_, current_host_, module_path != nullptr ? module_path : "");
}

void FakePlatform::set_current_directory(std::string path) {
    current_directory_ = std::move(path);
    current_host_ = resolve(root_, root_, current_directory_.c_str());
    const std::string& host = current_host_;
    if (memory_files_ != nullptr) {
        memory_files_->make_directories(host);
        return;
    }
    std::error_code ignored;
    std::filesystem::create_directories(host, ignored);
}

bool FakePlatform::make_directory(const char* path) {
    const std::string host = host_path(path);
    if (memory_files_ != nullptr) return memory_files_->make_directory(host);
    std::error_code ignored;
    if (std::filesystem::create_directory(host, ignored)) return true;
    return std::filesystem::is_directory(host, ignored);
}

bool FakePlatform::remove_file(const char* path) {
    const std::string host = host_path(path);
    if (memory_files_ != nullptr) return memory_files_->remove_file(host);
    std::error_code ignored;
    return !std::filesystem::is_directory(host, ignored) && std::filesystem::remove(host, ignored);
}

bool FakePlatform::make_writable(const char* path) {
    if (memory_files_ != nullptr) {
        const std::string host = host_path(path);
        return memory_files_->is_file(host) || memory_files_->is_directory(host);
    }
    std::error_code error;
    std::filesystem::permissions(host_path(path), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add, error);
    return !error;
}

std::FILE* FakePlatform::open_file(const char* path, const char* mode) {
    if (mode == nullptr) return nullptr;
    if (std::strpbrk(mode, "w+") != nullptr) ++in_place_writes_;
    if (memory_files_ != nullptr) return memory_files_->open(host_path(path), mode);
    return std::fopen(host_path(path).c_str(), mode);
}

bool FakePlatform::replace_file(const char* path, const void* data, size_t length) {
    ++replace_calls_;
    const std::string host = host_path(path);
    if (memory_files_ != nullptr) {
        // A fault leaves the old file and no temporary one, as below.
        return (!replace_fault_ || host != replace_fault_path_) && memory_files_->replace(host, data, length);
    }
    if (!replace_fault_ || host != replace_fault_path_) return system_platform().replace_file(host.c_str(), data, length);
    // The steps of a real replace up to the fault: a temporary file beside
    // the old one, cut short, then removed again.
    const std::string temporary = host + ".fault.tmp";
    if (std::FILE* file = std::fopen(temporary.c_str(), "wb")) {
        const size_t written = *replace_fault_ < length ? *replace_fault_ : length;
        if (written > 0) std::fwrite(data, 1, written, file);
        std::fclose(file);
    }
    std::remove(temporary.c_str());
    return false;
}

bool FakePlatform::directory_is_private(const char* path, std::string& reason) {
    std::string host = host_path(path);
    const auto found = refused_directories_.find(host);
    if (found == refused_directories_.end()) return true;
    reason = found->second;
    return false;
}

bool FakePlatform::system_random(void* out, size_t length) { return system_platform().system_random(out, length); }

bool FakePlatform::file_inside(const char* directory, const char* path) {
    if (memory_files_ != nullptr) {
        // No links in memory: the resolved paths are the paths.
        const std::string folder = host_path(directory) + "/";
        const std::string file = host_path(path);
        return memory_files_->is_file(file) && file.compare(0, folder.size(), folder) == 0;
    }
    return real_file_inside(host_path(directory), host_path(path));
}

bool FakePlatform::final_file_name(const char* path, std::string& name) {
    if (memory_files_ != nullptr) {
        const std::string file = host_path(path);
        name = memory_files_->is_file(file) ? file.substr(file.rfind('/') + 1) : std::string();
        return !name.empty();
    }
    return real_final_name(host_path(path), name);
}

bool FakePlatform::folder_within(const char* outer, const char* inner) {
    if (memory_files_ != nullptr) {
        const std::string base = host_path(outer);
        const std::string target = host_path(inner);
        return memory_files_->is_directory(base) && memory_files_->is_directory(target) &&
               (target == base || target.compare(0, base.size() + 1, base + "/") == 0);
    }
    return real_folder_within(host_path(outer), host_path(inner));
}

void FakePlatform::add_host(const std::string& name, const char* dotted_address) {
    std::array<uint8_t, 4> address{};
    if (parse_dotted_quad(dotted_address, address.data())) hosts_[name] = address;
}

bool FakePlatform::lookup_host(const char* name, uint8_t address[4]) {
    const std::string key = name != nullptr ? name : "";
    lookups_.push_back(key);
    const auto found = hosts_.find(key);
    if (found == hosts_.end()) return false;
    std::memcpy(address, found->second.data(), 4);
    return true;
}

FakePlatform::SocketState* FakePlatform::open_socket(int socket) {
    if (socket < 0 || size_t(socket) >= sockets_.size() || !sockets_[size_t(socket)].open) return nullptr;
    return &sockets_[size_t(socket)];
}

const FakePlatform::SocketState* FakePlatform::socket_state(int socket) const {
    if (socket < 0 || size_t(socket) >= sockets_.size()) return nullptr;
    return &sockets_[size_t(socket)];
}

int FakePlatform::open_socket_count() const {
    return int(std::count_if(sockets_.begin(), sockets_.end(), [](const SocketState& s) { return s.open; }));
}

int FakePlatform::udp_open() {
    if (udp_open_fails_) return -1;
    SocketState fresh;
    fresh.open = true;
    sockets_.push_back(fresh);
    return int(sockets_.size() - 1);
}

bool FakePlatform::udp_set_nonblocking(int socket) {
    SocketState* state = open_socket(socket);
    if (state == nullptr) return false;
    state->nonblocking = true;
    return true;
}

bool FakePlatform::udp_set_reuse(int socket) {
    SocketState* state = open_socket(socket);
    if (state == nullptr) return false;
    state->reuse = true;
    return true;
}

bool FakePlatform::udp_bind(int socket, uint16_t port) {
    SocketState* state = open_socket(socket);
    if (state == nullptr || state->port != -1) return false;
    if (port == 0) {
        while (taken_ports_.count(next_ephemeral_port_) != 0) ++next_ephemeral_port_;
        port = next_ephemeral_port_++;
    }
    if (taken_ports_.count(port) != 0) return false;
    for (const SocketState& other : sockets_) {
        if (other.open && other.port == port && !(other.reuse && state->reuse)) return false;
    }
    state->port = port;
    return true;
}

bool FakePlatform::udp_bind_address(int socket, const char* local_address, uint16_t port) {
    uint8_t parsed[4] = {};
    if (local_address != nullptr && local_address[0] != '\0' && !parse_dotted_quad(local_address, parsed)) {
        return false;
    }
    return udp_bind(socket, port);
}

bool FakePlatform::inject(uint16_t port, const void* data, int length, const char* from, uint16_t from_port) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (SocketState& socket : sockets_) {
        if (socket.open && socket.port == port) {
            socket.inbox.push_back(Datagram{from != nullptr ? from : "", from_port,
                                            std::vector<uint8_t>(bytes, bytes + std::max(length, 0))});
            return true;
        }
    }
    return false;
}

int FakePlatform::udp_receive(int socket, void* buffer, int size, UdpSender* from) {
    SocketState* state = open_socket(socket);
    if (state == nullptr || size <= 0 || state->inbox.empty()) return 0;
    const Datagram datagram = std::move(state->inbox.front());
    state->inbox.pop_front();
    // Like UDP, the part of a datagram that does not fit is lost.
    const int copied = std::min(size, int(datagram.bytes.size()));
    if (copied > 0) std::memcpy(buffer, datagram.bytes.data(), size_t(copied));
    if (from != nullptr) {
        *from = UdpSender{};
        std::snprintf(from->address, sizeof from->address, "%s", datagram.address.c_str());
        from->port = datagram.port;
    }
    return copied;
}

int FakePlatform::udp_send_to(int socket, const char* address, uint16_t port, const void* data, int length) {
    if (open_socket(socket) == nullptr || address == nullptr || length < 0 || !is_dotted_quad(address)) {
        return -1;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    sent_.push_back(Datagram{address, port, std::vector<uint8_t>(bytes, bytes + length)});
    if (std::strcmp(address, kLoopback) == 0) {
        // Like a real system, a send from an unbound socket binds it first.
        if (open_socket(socket)->port == -1) udp_bind(socket, 0);
        const int from_port = open_socket(socket)->port;
        if (from_port >= 0) inject(port, data, length, kLoopback, static_cast<uint16_t>(from_port));
    }
    return length;
}

void FakePlatform::udp_close(int socket) {
    SocketState* state = open_socket(socket);
    if (state == nullptr) return;
    state->open = false;
    state->port = -1;
    state->inbox.clear();
}

void FakePlatform::add_library(const std::string& path, std::map<std::string, void*> routines) {
    libraries_[host_path(path.c_str())].routines = std::move(routines);
}

FakePlatform::Library* FakePlatform::library_of(void* handle) {
    for (auto& [path, library] : libraries_) {
        if (&library == handle) return &library;
    }
    return nullptr;
}

int FakePlatform::libraries_held() const {
    int held = static_cast<int>(real_handles_.size());
    for (const auto& [path, library] : libraries_) held += library.held;
    return held;
}

void* FakePlatform::load_library(const char* path) {
    library_loads_.push_back(path != nullptr ? path : "");
    const auto found = libraries_.find(host_path(path));
    if (found == libraries_.end()) {
        if (!real_libraries_ || path == nullptr) return nullptr;
        void* handle = system_platform().load_library(host_path(path).c_str());
        if (handle != nullptr) real_handles_.push_back(handle);
        return handle;
    }
    ++found->second.held;
    return &found->second;
}

void* FakePlatform::load_verified_library(const char* path, size_t limit, const LibraryCheck& accept) {
    library_loads_.push_back(path != nullptr ? path : "");
    if (path == nullptr || !accept) return nullptr;
    const LibraryCheck check = [&](const uint8_t* bytes, size_t length) {
        const bool approved = accept(bytes, length);
        if (approved && library_checked_) library_checked_();
        return approved;
    };
    const auto found = libraries_.find(host_path(path));
    if (found == libraries_.end()) {
        if (!real_libraries_) return nullptr;
        void* handle = system_platform().load_verified_library(host_path(path).c_str(), limit, check);
        if (handle != nullptr) real_handles_.push_back(handle);
        return handle;
    }
    std::vector<uint8_t> bytes;
    if (!read_whole_file(host_path(path), limit, bytes) || bytes.empty() || !check(bytes.data(), bytes.size())) {
        return nullptr;
    }
    ++found->second.held;
    return &found->second;
}

bool FakePlatform::read_whole_file(const std::string& host, size_t limit, std::vector<uint8_t>& bytes) const {
    if (memory_files_ != nullptr) return memory_files_->read(host, bytes, limit);
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(host, error);
    if (error || size > limit) return false;
    bytes.assign(size_t(size), 0);
    std::FILE* file = std::fopen(host.c_str(), "rb");
    if (file == nullptr) return false;
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    return got == bytes.size();
}

void* FakePlatform::find_routine(void* library, const char* name) {
    if (std::find(real_handles_.begin(), real_handles_.end(), library) != real_handles_.end()) {
        return name != nullptr ? system_platform().find_routine(library, name) : nullptr;
    }
    Library* known = library_of(library);
    if (known == nullptr || known->held == 0 || name == nullptr) return nullptr;
    const auto found = known->routines.find(name);
    return found != known->routines.end() ? found->second : nullptr;
}

void FakePlatform::free_library(void* library) {
    const auto real = std::find(real_handles_.begin(), real_handles_.end(), library);
    if (real != real_handles_.end()) {
        real_handles_.erase(real);
        system_platform().free_library(library);
        ++library_frees_;
        return;
    }
    Library* known = library_of(library);
    if (known == nullptr || known->held == 0) return;
    --known->held;
    ++library_frees_;
}

GuardOutcome FakePlatform::guarded_call(void (*fn)(void*), void* context) {
    // Real faults in tests are caught by the real guard of the system.
    return system_platform().guarded_call(fn, context);
}

}  // namespace kx
