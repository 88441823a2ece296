// The server's signature record file: each line becomes the record the
// module reads, and a line that does not read names itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "signatures.h"

namespace kx::test {
namespace {

TEST(ServerSignatures, ProgramLinesBecomeProcessRecordsWithTheProgramsDigest) {
    // The name holds spaces, so the path has to be read to the end of its line; the record then
    // takes the file name without its directory.
    const std::filesystem::path program = std::filesystem::temp_directory_path() / "kx sdk kworker";
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // parsing digests the file.
    std::ofstream(program, std::ios::binary) << "cheat bytes";
    std::vector<peer::ScanSignature> records;
    int line = 0;
    ASSERT_TRUE(server::parse_signatures("process kxcheat\nprogram " + program.string() +
                                             "\n# renamed copies too\nprogram-md5 00112233445566778899aabbccddeeff "
                                             "cheat engine\n",
                                         records, line))
        << line;
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(peer::signature_line(records[0]), "1 process kxcheat");
    EXPECT_EQ(peer::signature_line(records[1]),
              "2 process digest " + peer::md5_hex(peer::Bytes{'c', 'h', 'e', 'a', 't', ' ', 'b', 'y', 't', 'e', 's'}) +
                  " kx sdk kworker");
    // Lower-case digits come back in upper case, and the # line took no number, so this is record
    // 3.
    EXPECT_EQ(peer::signature_line(records[2]), "3 process digest 00112233445566778899AABBCCDDEEFF cheat engine");
    std::filesystem::remove(program);

    for (const char* bad : {"program /no/such/file", "program-md5 0011", "program-md5 00112233445566778899aabbccddeeff",
                            "program-md5 00112233445566778899aabbccddeefg x"}) {
        EXPECT_FALSE(server::parse_signatures(std::string("name x\n") + bad + "\n", records, line)) << bad;
        EXPECT_EQ(line, 2) << bad;
    }
}

}  // namespace
}  // namespace kx::test
