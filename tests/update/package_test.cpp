// Update packages: the round trip through the peer's package maker, the
// grammar (chunks, records, blanks), the three security checks, the size
// caps and the signature.
#include <gtest/gtest.h>

#include <string>

#include "kestrix/shared_values.h"
#include "package_fixture.h"
#include "update/package_reader.h"

namespace kx::test {
namespace {

class PackageTest : public ::testing::Test {
protected:
    PackageTest() : files(platform) {}

    const char* unpack(const std::string& text, const UnpackChecks& checks = {}) {
        const std::string source = files.put("in.htm", text);
        return unpack_package(platform, source.c_str(), kTarget, checks);
    }
    bool target_written() const { return files.exists(kTarget); }

    static constexpr const char* kTarget = "C:\\pk\\out.so";
    FakePlatform platform;
    PackageFiles files;
    Bytes library = sample_library(6000);
    peer::PackageInfo info{'a', 'l', 132};
};

TEST_F(PackageTest, PeerPackageUnpacksToTheLibraryWithAllChecks) {
    const peer::UpdateKeyPair key = peer::make_update_key_pair();
    peer::PackageOptions options;
    options.secret_key = &key.secret_key;
    DigestState whole;
    DigestState rest;
    digest_of(whole, library.data(), library.size(), 0);
    digest_of(rest, library.data() + 1, library.size() - 1, 0);
    const SignatureCheck signature = signature_check(key.public_key, info);
    uint8_t found[shared::kSignatureBytes] = {};

    UnpackChecks checks{uint32_t(library.size()), &whole, &rest, &signature, found};
    EXPECT_EQ(unpack(peer::write_package(library, info, options), checks), nullptr);
    EXPECT_EQ(files.read(kTarget), library);
    EXPECT_EQ(peer::to_hex(found, sizeof found), peer::to_hex(peer::sign_library(key.secret_key, info, library)));
}

TEST_F(PackageTest, WithoutExpectedSizeOrDigestsACorrectPackageIsWritten) {
    EXPECT_EQ(unpack(peer::write_package(library, info)), nullptr);
    EXPECT_EQ(files.read(kTarget), library);
}

TEST_F(PackageTest, LowerCaseDigestsFailCheckA) {
    const Bytes packed = pack(library);
    std::string a = digest_a(packed);
    std::string b = digest_b(packed);
    for (char& c : a) c = static_cast<char>(std::tolower(c));
    for (char& c : b) c = static_cast<char>(std::tolower(c));
    EXPECT_STREQ(unpack(hand_package(packed, uint32_t(library.size()), a, b, "<p>" + peer::to_hex(packed.data(), packed.size()))),
                 kMismatchA);
    EXPECT_FALSE(target_written());
}

TEST_F(PackageTest, LineBreaksBlanksAndOtherCharactersInDataRecordsAreDropped) {
    const Bytes packed = pack(library);
    const std::string hex = peer::to_hex(packed.data(), packed.size());
    auto decorate = [](const std::string& digits) {
        std::string data;
        for (size_t i = 0; i < digits.size(); ++i) {
            data += digits[i];
            if (i % 5 == 0) data += "\r\n";
            if (i % 7 == 0) data += "  \t";
            if (i % 11 == 0) data += "xyzabcdef";  // lower case, even hex letters, counts for nothing
        }
        return data;
    };
    // Records begin "<p>" in any case; other tags between records are skipped.
    const size_t half = (hex.size() / 4) * 2;
    const std::string text = hand_package(packed, uint32_t(library.size()), digest_a(packed), digest_b(packed),
                                          "<P>  " + decorate(hex.substr(0, half)) + "</p><br><pre>junk</pre>\r\n<p>" +
                                              decorate(hex.substr(half)) + "</p>");
    EXPECT_EQ(unpack(text), nullptr);
    EXPECT_EQ(files.read(kTarget), library);
}

TEST_F(PackageTest, RecordsSpanningChunkBoundariesReadTheSameInEveryChunking) {
    const peer::UpdateKeyPair key = peer::make_update_key_pair();
    peer::PackageOptions options;
    options.secret_key = &key.secret_key;
    options.digits_per_record = 3000;  // records longer than one 2048-byte chunk
    const std::string text = peer::write_package(library, info, options);
    const Bytes bytes(text.begin(), text.end());

    PackageContents whole;
    ASSERT_EQ(read_package_bytes(bytes.data(), bytes.size(), bytes.size(), whole), PackageRead::ok);
    for (size_t chunk : {size_t(1), size_t(2), size_t(3), size_t(7), size_t(shared::kPackageChunkSize - 1)}) {
        PackageContents got;
        ASSERT_EQ(read_package_bytes(bytes.data(), bytes.size(), chunk, got), PackageRead::ok) << chunk;
        EXPECT_EQ(got.packed_length, whole.packed_length) << chunk;
        EXPECT_EQ(std::memcmp(got.packed.get(), whole.packed.get(), whole.packed_length), 0) << chunk;
        EXPECT_EQ(got.signature_state, PackageContents::Signature::present) << chunk;
        EXPECT_EQ(std::memcmp(got.signature, whole.signature, sizeof got.signature), 0) << chunk;
    }
    // And from the file, whose reader takes 2047 bytes at a time.
    EXPECT_EQ(unpack(text), nullptr);
    EXPECT_EQ(files.read(kTarget), library);
}

TEST_F(PackageTest, AnOddTrailingDigitEndsItsRecordAsAByteOfItsOwn) {
    const Bytes packed{0x01, 0x0A, 0xBC};
    const std::string text = hand_package(packed, 3, digest_a(packed), digest_b(packed), "<p>01<p>A<p>BC");
    PackageContents got;
    ASSERT_EQ(read_package_bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size(), 4, got), PackageRead::ok);
    ASSERT_EQ(got.packed_length, 3u);
    EXPECT_EQ(Bytes(got.packed.get(), got.packed.get() + 3), packed);
}

TEST_F(PackageTest, MalformedPackagesEndWithTheAllocationText) {
    const Bytes packed = pack(library);
    const std::string a = digest_a(packed);
    const std::string b = digest_b(packed);
    const std::string hex = peer::to_hex(packed.data(), packed.size());
    const uint32_t n = uint32_t(library.size());
    char big_header[96];
    std::snprintf(big_header, sizeof big_header, "<p>S%X %X ", unsigned(shared::kMaxPackedSize + 1), unsigned(n));
    char long_header[96];
    std::snprintf(long_header, sizeof long_header, "<p>S%X %X ", unsigned(packed.size() * 4), unsigned(n));
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"one byte too many", hand_package(packed, n, a, b, "<p>" + hex + "00")},
        {"one byte short", hand_package(packed, n, a, b, "<p>" + hex.substr(2))},
        {"no header", "<html>" + hex + "</html>"},
        {"lower-case header kind", "<p>s" + hand_package(packed, n, a, b, "<p>" + hex).substr(4)},
        {"digest B missing", "<p>S1 2 " + a + "</p><p>00"},
        {"digest of 31 characters", hand_package(packed, n, a.substr(1), b, "<p>" + hex)},
        {"digest of 33 characters", hand_package(packed, n, a + "0", b, "<p>" + hex)},
        {"packed size over its cap", big_header + a + " " + b + "<p>" + hex},
        {"packed size beyond the file", long_header + a + " " + b + "<p>" + hex},
        {"header longer than a chunk", "<p>S1 1 " + a + " " + b + std::string(3000, ' ') + "x<p>00"},
        {"empty file", ""},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(unpack(c.text), kPackageMalformed) << c.what;
        EXPECT_FALSE(target_written()) << c.what;
    }
}

TEST_F(PackageTest, CorruptStreamWithGoodDigestsFailsToUncompressAndWritesNothing) {
    Bytes packed = pack(library);
    packed[packed.size() / 2] ^= 0x55;
    packed[packed.size() / 2 + 1] ^= 0xAA;
    const std::string text = hand_package(packed, uint32_t(library.size()), digest_a(packed), digest_b(packed),
                                          "<p>" + peer::to_hex(packed.data(), packed.size()));
    EXPECT_STREQ(unpack(text), kUncompressFailed);
    EXPECT_FALSE(target_written());
}

TEST_F(PackageTest, EachCheckNamesItsOwnFailure) {
    const Bytes packed = pack(library);
    const std::string hex = peer::to_hex(packed.data(), packed.size());
    const std::string good = hand_package(packed, uint32_t(library.size()), digest_a(packed), digest_b(packed), "<p>" + hex);
    DigestState whole;
    DigestState rest;
    digest_of(whole, library.data(), library.size(), 0);
    digest_of(rest, library.data() + 1, library.size() - 1, 0);
    DigestState wrong = whole;
    wrong.digest[0] ^= 1;

    EXPECT_STREQ(unpack(hand_package(packed, uint32_t(library.size()), digest_a(packed), digest_a(packed), "<p>" + hex)),
                 kMismatchB);
    EXPECT_STREQ(unpack(good, UnpackChecks{uint32_t(library.size()) + 1, nullptr, nullptr}), kSizeMismatch);
    EXPECT_STREQ(unpack(good, UnpackChecks{0, &wrong, &rest}), kMismatchC);
    EXPECT_STREQ(unpack(good, UnpackChecks{0, &whole, &wrong}), kMismatchC);
    EXPECT_FALSE(target_written());
    // A single digest does not ask for check C.
    EXPECT_EQ(unpack(good, UnpackChecks{uint32_t(library.size()), &wrong, nullptr}), nullptr);
    // An unpacked size that no zlib stream of this length reaches.
    const uint32_t absurd = uint32_t(packed.size()) * shared::kMaxInflateRatio + 65;
    EXPECT_STREQ(unpack(hand_package(packed, absurd, digest_a(packed), digest_b(packed), "<p>" + hex)), kPackageMalformed);
}

TEST_F(PackageTest, SignatureMustBeTheTrustedKeysForThisModuleAndVersion) {
    const peer::UpdateKeyPair trusted = peer::make_update_key_pair();
    const peer::UpdateKeyPair other = peer::make_update_key_pair();
    const SignatureCheck check = signature_check(trusted.public_key, info);
    peer::PackageOptions by_trusted;
    by_trusted.secret_key = &trusted.secret_key;
    peer::PackageOptions by_other;
    by_other.secret_key = &other.secret_key;
    peer::PackageInfo older = info;
    older.version = 131;
    peer::PackageInfo client = info;
    client.module_letter = 'c';
    const std::string signed_text = peer::write_package(library, info, by_trusted);
    const size_t at = signed_text.find(shared::kSignatureOpen) + std::strlen(shared::kSignatureOpen);

    struct Case {
        const char* what;
        std::string text;
        const char* error;
    };
    std::string flipped = signed_text;
    flipped[at] = flipped[at] == '0' ? '1' : '0';
    const Case cases[] = {
        {"unsigned", peer::write_package(library, info), kMissingSignature},
        {"another key", peer::write_package(library, info, by_other), kBadSignature},
        {"another version", peer::write_package(library, older, by_trusted), kBadSignature},
        {"another module", peer::write_package(library, client, by_trusted), kBadSignature},
        {"a changed digit", flipped, kBadSignature},
        {"short", signed_text.substr(0, at + 10) + "</kxsig>", kBadSignature},
        {"two elements", signed_text + signed_text.substr(at - std::strlen(shared::kSignatureOpen)), kBadSignature},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(unpack(c.text, UnpackChecks{0, nullptr, nullptr, &check}), c.error) << c.what;
        EXPECT_FALSE(target_written()) << c.what;
    }
    EXPECT_EQ(unpack(signed_text, UnpackChecks{0, nullptr, nullptr, &check}), nullptr);
    // The package grammar skips the element: without a signature check the
    // same text unpacks as any package.
    EXPECT_EQ(unpack(peer::write_package(library, info, by_other)), nullptr);
}

TEST_F(PackageTest, SourceAndTargetThatCannotBeOpened) {
    EXPECT_STREQ(unpack_package(platform, "C:\\pk\\missing.htm", kTarget, {}), kCannotOpenSource);
    const std::string source = files.put("in.htm", peer::write_package(library, info));
    EXPECT_STREQ(unpack_package(platform, source.c_str(), "C:\\nowhere\\out.so", {}), kCannotOpenTarget);
}

TEST_F(PackageTest, CopyFileCopiesWholeFilesWithinTheLimit) {
    const std::string source = files.put("lib.so", std::string(100, 'x'));
    const std::string empty = files.put("empty.so", "");
    files.put("old.so", "old contents that are longer than the new ones");
    const std::string target = "C:\\pk\\old.so";
    EXPECT_EQ(copy_file(platform, "C:\\pk\\missing.so", target.c_str(), 0), 0);
    EXPECT_EQ(copy_file(platform, empty.c_str(), target.c_str(), 0), 0);
    EXPECT_EQ(copy_file(platform, source.c_str(), target.c_str(), 100), 0);  // not below the limit
    EXPECT_EQ(files.read(target).size(), 46u);
    EXPECT_EQ(copy_file(platform, source.c_str(), target.c_str(), 101), 1);
    EXPECT_EQ(files.read(target), Bytes(100, 'x'));
    EXPECT_EQ(copy_file(platform, source.c_str(), "C:\\nowhere\\x.so", 0), 0);
}

}  // namespace
}  // namespace kx::test
