// The engine's shared text and file helpers.
#include "hui/helpers.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace hui_helpers_test {

using namespace UserInterface;
using vrt::test::TempDir;

namespace {

// A path that cannot be opened reads as an empty string, so a missing file fails a comparison with
// expected text.
std::string fileText(const std::string &path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

TEST(HuiHelpers, TextOperations)
{
    // The second argument is a set of characters: the text has no "\/:" in one piece, but its
    // single '/' is enough.
    EXPECT_TRUE(stringContainsOneOf("profile/name", "\\/:"));
    EXPECT_FALSE(stringContainsOneOf("profile", "\\/:"));
    EXPECT_FALSE(stringContainsOneOf("profile", ""));
    // The four dashes are two whole pairs and both go; the last dash has no partner and stays.
    std::string text = "a--b----c-";
    eraseAll(text, "--");
    EXPECT_EQ(text, "abc-");
}

TEST(HuiHelpers, PemToDer)
{
    // "foobar" in Base64 (RFC 4648) as the certificate body.
    const struct {
        const char *what;
        std::string pem;
        std::string der;
    } cases[] = {
        {"both lines, CRLF", "-----BEGIN CERTIFICATE-----\r\nZm9v\r\nYmFy\r\n-----END CERTIFICATE-----\r\n", "foobar"},
        {"no begin line", "Zm9v\nYmFy\n-----END CERTIFICATE-----", "foobar"},
        {"no end line", "junk-----BEGIN CERTIFICATE-----\nZm9vYmE=\n", "fooba"},
        {"stops at a stray character", "-----BEGIN CERTIFICATE-----\nZm9v YmFy\n-----END CERTIFICATE-----", "foo"},
        {"empty", "", ""},
    };
    for (const auto &c : cases) {
        const std::vector<uint8_t> der = pemToDer(c.pem);
        EXPECT_EQ(std::string(der.begin(), der.end()), c.der) << c.what;
    }
}

TEST(HuiHelpers, WriteBytesRefusesLinksFifosAndOthersFiles)
{
    TempDir dir;
    const std::string path = dir.file("user.cer");
    // The old text is longer than the new bytes, so reading back exactly "der" shows that no old
    // tail is left.
    std::ofstream(path) << "old content that is longer";
    EXPECT_EQ(writeBytesToFile(path, {'d', 'e', 'r'}), 0);
    EXPECT_EQ(fileText(path), "der");

    const std::string victim = dir.file("victim");
    std::ofstream(victim) << "keep";
    const std::string link = dir.file("link.cer");
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    EXPECT_EQ(writeBytesToFile(link, {'x'}), 5);
    // The result alone would not show whether the bytes went through the link, so the target is
    // read as well.
    EXPECT_EQ(fileText(victim), "keep");

    const std::string fifo = dir.file("fifo.cer");
    // Opening a FIFO for writing normally blocks until a reader comes, so the call must also
    // return here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(writeBytesToFile(fifo, {'x'}), 5);

    EXPECT_EQ(writeBytesToFile(dir.file("missing/dir.cer"), {'x'}), 5);

    // Only root can give a file away. Root could also write to it regardless of its mode, so the
    // refusal must come from the owner check.
    if (geteuid() == 0) {
        const std::string planted = dir.file("planted.cer");
        std::ofstream(planted) << "theirs";
        ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
        EXPECT_EQ(writeBytesToFile(planted, {'x'}), 5);
        EXPECT_EQ(fileText(planted), "theirs");
    }
}

} // namespace hui_helpers_test
