// Resident memory of a process, read from /proc/<pid>/status (Linux): what
// a flood made a process hold, compared as sizes.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace kx::test {

// VmRSS of the process in bytes; 0 when it cannot be read.
inline uint64_t resident_bytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

inline uint64_t own_resident_bytes() { return resident_bytes(getpid()); }

}  // namespace kx::test
