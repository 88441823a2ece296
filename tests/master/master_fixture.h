// A module over the fake platform with helpers for the master link's files
// and datagrams: the home directory is C:\game\kx\ as ModuleTest starts it.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "kxpeer/master.h"
#include "master/directory_types.h"
#include "server/inbound.h"
#include "support/module_fixture.h"

namespace kx::test {

// Two valid digests, in either case.
inline constexpr const char* kDigestA = "0123456789abcdef0123456789abcdef";
inline constexpr const char* kDigestB = "FEDCBA9876543210FEDCBA9876543210";
inline constexpr const char* kDigestC = "00112233445566778899AABBCCDDEEFF";

class MasterTest : public ModuleTest {
protected:
    std::string home_path(const std::string& name) { return platform.host_path(("C:\\game\\kx\\" + name).c_str()); }
    void write_home(const std::string& name, const std::string& bytes) {
        platform.make_directory("C:\\game\\kx");
        std::ofstream(home_path(name), std::ios::binary) << bytes;
    }
    std::string read_home(const std::string& name) {
        std::ifstream in(home_path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool home_exists(const std::string& name) { return std::ifstream(home_path(name)).good(); }

    // Starts the module with "kxcl.db" holding text.
    void start_with_directory(const std::string& text) {
        write_home("kxcl.db", text);
        start();
    }

    // Hands a frame to the router as the host's channel would.
    void route(const peer::Bytes& frame) {
        route_inbound(m(), host.record(), int(frame.size()), frame.data());
    }

    Directory& directory() { return m().master.directory; }
    std::string tag() const { return module->random_tag; }
};

// A directory of one server record and its lines, in the file's own words.
inline std::string server_line(int number, const std::string& name, int port, int queries = 0) {
    std::ostringstream out;
    out << "<p> S " << number << ' ' << name << ' ' << port << ' ' << queries << "\r\n";
    return out.str();
}
inline std::string file_line(char kind, char platform, int version, const std::string& value, const std::string& d1,
                             const std::string& d2) {
    std::ostringstream out;
    out << "<p> F " << kind << ' ' << platform << ' ' << version << ' ' << value << ' ' << d1 << ' ' << d2 << "\r\n";
    return out.str();
}

}  // namespace kx::test
