// A started module over the fake host, with helpers that run console lines
// and read and write files in its home directory.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "commands/command_dispatch.h"
#include "host/console.h"
#include "support/module_fixture.h"

namespace kx::test {

class CommandTest : public ModuleTest {
protected:
    void SetUp() override {
        start();
        host.printed.clear();
        host.actions.clear();
    }

    // Runs a line as the console does (depth 0, unknown lines reported), as
    // one the player typed unless trusted is false.
    void run(const std::string& line, int depth = 0, bool trusted = true) {
        std::string copy = line;
        const LineOrigin origin(m().commands, trusted);
        dispatch_command(m(), host.record(), int(copy.size()), copy.data(), depth, 1);
    }

    std::string path_of(const std::string& name) { return platform.host_path(home_file(m(), name.c_str())); }
    std::string read_home(const std::string& name) {
        std::ifstream in(path_of(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool home_exists(const std::string& name) { return std::ifstream(path_of(name)).good(); }
    void write_home(const std::string& name, const std::string& content) {
        std::ofstream(path_of(name), std::ios::binary) << content;
    }

    std::string last_printed() const { return host.printed.empty() ? std::string() : host.printed.back(); }
};

}  // namespace kx::test
