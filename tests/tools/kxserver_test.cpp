// The reference game server as a process on loopback, facing hostile
// clients: texts with line breaks cannot write lines of their own into its
// log, and a stranger's "connect" cannot take the session of the host that
// holds it.
#include <gtest/gtest.h>

#include <sstream>

#include "kestrix/shared_values.h"
#include "kxpeer/wire.h"
#include "tools/tool_process.h"

#if defined(KX_SERVER_PATH)

namespace kx::test {
namespace {

using peer::Bytes;

const std::string kControl = "\xFF\xFF\xFF\xFF";
const std::string kForged = "[server] 3 steps passed, 0 failed";

// Waits for the server's "accept" among what it sends to a socket.
bool accepted(const LoopbackSocket& socket, int timeout_ms) {
    for (auto got = socket.receive(timeout_ms); got; got = socket.receive(timeout_ms)) {
        if (std::string(got->begin(), got->end()) == kControl + "accept") return true;
    }
    return false;
}

TEST(KxserverHostileClients, NoForgedLogLinesAndAStrangerCannotTakeTheSession) {
    ToolProcess server({KX_SERVER_PATH, "--port", "0"});
    const int port = listening_port(server);
    ASSERT_GT(port, 0) << server.output();
    LoopbackSocket host("127.0.0.1"), stranger("127.0.0.2");

    host.send_to(port, bytes_of(kControl + "connect Player\n" + kForged, false));
    ASSERT_TRUE(accepted(host, 30000)) << server.output();
    // An identifier answer whose player id holds a line of its own.
    Bytes answer = {shared::kIdentifierAnswerKind, 0x78, 0x56, 0x34, 0x12};
    const std::string player = "Player\r\n" + kForged;
    answer.insert(answer.end(), player.begin(), player.end());
    answer.push_back(0);
    host.send_to(port, peer::plain_frame(0x12345678, answer));
    ASSERT_NE(server.wait_for_line("identifier answer"), "") << server.output();

    // The stranger's connect is refused; the host's disconnect still ends
    // its own session, and only then may the stranger connect.
    stranger.send_to(port, bytes_of(kControl + "connect Stranger", false));
    host.send_to(port, bytes_of(kControl + "disconnect", false));
    ASSERT_NE(server.wait_for_line("host disconnected"), "") << server.output();
    EXPECT_FALSE(accepted(stranger, 0));
    stranger.send_to(port, bytes_of(kControl + "connect Stranger", false));
    EXPECT_TRUE(accepted(stranger, 30000));
    ASSERT_NE(server.wait_for_line("host Stranger connected"), "") << server.output();

    std::istringstream lines(server.output());
    int connects = 0;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_NE(line.rfind(kForged, 0), 0u) << "a client wrote a line into the log:\n" << server.output();
        EXPECT_EQ(line.find('\r'), std::string::npos) << line;
        connects += line.find(" connected from ") != std::string::npos;
    }
    EXPECT_EQ(connects, 2) << server.output();
}

}  // namespace
}  // namespace kx::test

#endif
