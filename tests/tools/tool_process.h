// The reference servers as real processes on loopback, for tests that play
// a hostile client against them: the process with its output read line by
// line, and UDP sockets on loopback addresses of the test's choosing.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

extern char** environ;

namespace kx::test {

class ToolProcess {
public:
    // Starts argv[0] with the other words as its arguments and the test's
    // environment, where extra_env ("NAME=value") adds or replaces variables. Its output and errors are
    // read as they come, so that a talkative tool never waits on the pipe.
    explicit ToolProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {}) {
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<std::string> env_text = extra_env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            bool replaced = false;
            for (const std::string& x : extra_env) {
                replaced = replaced || x.substr(0, x.find('=') + 1) == entry.substr(0, entry.find('=') + 1);
            }
            if (!replaced) env_text.push_back(entry);
        }
        std::vector<char*> env;
        for (std::string& e : env_text) env.push_back(e.data());
        env.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), env.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        const int fd = out[0];
        reader_ = std::thread([this, fd] {
            char buffer[4096];
            for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) {
                std::lock_guard<std::mutex> lock(mutex_);
                output_.append(buffer, size_t(got));
                arrived_.notify_all();
            }
            close(fd);
            std::lock_guard<std::mutex> lock(mutex_);
            ended_ = true;
            arrived_.notify_all();
        });
    }
    ~ToolProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (reader_.joinable()) reader_.join();  // the pipe closes with the process
    }
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Asks the process to end (SIGTERM) and waits: its exit code, or -1.
    int stop() {
        if (pid_ > 0) kill(pid_, SIGTERM);
        return wait_exit();
    }
    // Waits for the process to end: its exit code, or -1.
    int wait_exit() {
        int status = 0;
        const bool ended = pid_ > 0 && waitpid(pid_, &status, 0) == pid_;
        pid_ = -1;
        if (reader_.joinable()) reader_.join();
        return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string output() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return output_;
    }

    // Waits until the count-th line holding text has come and returns it;
    // nothing when the output ends or timeout_ms pass first.
    std::string wait_for_line(const std::string& text, int timeout_ms = 30000, int count = 1) {
        std::unique_lock<std::mutex> lock(mutex_);
        std::string found;
        const auto seen = [&] {
            int n = 0;
            for (size_t at = 0, end; (end = output_.find('\n', at)) != std::string::npos; at = end + 1) {
                if (output_.substr(at, end - at).find(text) != std::string::npos) {
                    if (++n == count) {
                        found = output_.substr(at, end - at);
                        return true;
                    }
                }
            }
            return ended_;
        };
        arrived_.wait_for(lock, std::chrono::milliseconds(timeout_ms), seen);
        return found;
    }

private:
    pid_t pid_ = -1;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::string output_;
    bool ended_ = false;
    std::thread reader_;
};

// A UDP socket bound to a loopback address (127.0.0.2 and the like reach a
// server bound to 127.0.0.1 as another sender) on a free port.
class LoopbackSocket {
public:
    explicit LoopbackSocket(const char* address = "127.0.0.1") {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, address, &local.sin_addr);
        bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        // Room for a burst of answers while the test is busy sending.
        const int size = 4 << 20;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    ~LoopbackSocket() { close(fd_); }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    int fd() const { return fd_; }
    bool send_to(int port, const std::vector<uint8_t>& bytes) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(port));
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        return sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
               ssize_t(bytes.size());
    }
    // The next datagram within timeout_ms (0: only one already there).
    std::optional<std::vector<uint8_t>> receive(int timeout_ms) const {
        pollfd in{fd_, POLLIN, 0};
        if (poll(&in, 1, timeout_ms) != 1) return std::nullopt;
        std::vector<uint8_t> buffer(65536);
        const ssize_t got = recv(fd_, buffer.data(), buffer.size(), 0);
        if (got < 0) return std::nullopt;
        buffer.resize(size_t(got));
        return buffer;
    }

private:
    int fd_ = -1;
};

inline std::vector<uint8_t> bytes_of(const std::string& text, bool nul = true) {
    std::vector<uint8_t> b(text.begin(), text.end());
    if (nul) b.push_back(0);
    return b;
}

// The port a server reports in its "listening on ADDRESS:PORT" line.
inline int listening_port(ToolProcess& tool) {
    const std::string line = tool.wait_for_line("listening on ");
    const size_t colon = line.find(':', line.find("listening on "));
    return colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
}

}  // namespace kx::test
