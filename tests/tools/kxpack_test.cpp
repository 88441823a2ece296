// The package maker as a vendor runs it: a key pair, a signed package of the
// test agent, and the directory record; the module accepts what it makes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "kxpeer/update.h"
#include "platform/fake/fake_platform.h"
#include "update/package.h"
#include "update/signature.h"

#if defined(KX_PACK_PATH) && defined(KX_TEST_AGENT_NEW_PATH)

namespace kx::test {
namespace {

namespace fs = std::filesystem;

// Runs a command and returns its standard output; status is its exit code.
std::string run(const std::string& command, int& status) {
    std::string out;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    status = pclose(pipe);
    return out;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Kxpack, MakesAKeyPairAndASignedPackageTheModuleAccepts) {
    FakePlatform platform;  // its root is a private temporary folder
    const fs::path dir = platform.host_path("C:\\pack");
    fs::create_directories(dir);
    const std::string tool = KX_PACK_PATH;
    int status = -1;
    run(tool + " keygen " + (dir / "key.pub").string() + " " + (dir / "key.sec").string(), status);
    ASSERT_EQ(status, 0);
#ifndef _WIN32
    // Windows keeps the key private through the folder's access list, not these bits.
    EXPECT_EQ(fs::status(dir / "key.sec").permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
#endif
    run(tool + " keygen " + (dir / "other.pub").string() + " " + (dir / "key.sec").string(), status);
    EXPECT_NE(status, 0) << "an existing secret key is never overwritten";

    const std::string out = run(tool + " pack --kind agent --version 132 --key " + (dir / "key.sec").string() + " " +
                                    KX_TEST_AGENT_NEW_PATH + " " + dir.string(),
                                status);
    ASSERT_EQ(status, 0) << out;
    std::ifstream agent_file(KX_TEST_AGENT_NEW_PATH, std::ios::binary);
    const peer::Bytes agent(std::istreambuf_iterator<char>(agent_file), {});
    EXPECT_NE(out.find(peer::directory_file_record(agent, {'a', 'l', 132})), std::string::npos) << out;

    std::string public_hex = read_text(dir / "key.pub");
    public_hex.resize(64);
    SignatureCheck check;
    ASSERT_TRUE(update_key_from_hex(public_hex.c_str(), check.public_key));
    check.module_letter = 'a';
    check.platform_letter = 'l';
    check.version = 132;
    UnpackChecks checks;
    checks.signature = &check;
    EXPECT_EQ(unpack_package(platform, "C:\\pack\\la000132.htm", "C:\\pack\\agent.so", checks), nullptr);
    EXPECT_EQ(read_text(dir / "agent.so"), std::string(agent.begin(), agent.end()));

    run(tool + " pack --kind agent --version 132 --key " + (dir / "key.pub").string() + " " + KX_TEST_AGENT_NEW_PATH,
        status);
    EXPECT_NE(status, 0) << "a public key cannot sign";
    run(tool + " pack --kind module --version 132 --key x y", status);
    EXPECT_NE(status, 0);
}

}  // namespace
}  // namespace kx::test

#endif
