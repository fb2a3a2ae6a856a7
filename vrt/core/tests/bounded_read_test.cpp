// The bounded whole-file reader: what it reads, what it refuses without
// reading (a file over its bound, however sparse; a FIFO; a link; a folder),
// and a file whose size changes between the look at it and the read.
#include <bounded_read.h>

#include "test_util.h"

#include <gtest/gtest.h>

#include <auth/scontainer.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

namespace bounded_read_test {

namespace {

// The bound handed to each size check and read below, so 4096 bytes is the largest file that may
// be read and 4097 the smallest that must be refused.
constexpr size_t kLimit = 4096;

// One row of the table: make puts something at the path, and the three reads must then return
// result, which is 0, an errno value such as ENOENT, or one of the reader's own codes.
struct Case {
    const char *name;
    std::function<void(const std::string &path)> make;
    bool followLink;
    int result;
    size_t size; // of what is read, when it is read
};

// Truncating an empty file upwards sets its length without writing data, so the 1 TiB case needs
// next to no disk space. A failed ASSERT here leaves this helper alone, and the calling test goes
// on with the file as it is.
void sparse(const std::string &path, off_t size)
{
    vrt::test::writeFile(path, {});
    ASSERT_EQ(::truncate(path.c_str(), size), 0);
}

void filled(const std::string &path, size_t size)
{
    vrt::test::writeFile(path, vrt::test::randomBytes(size, size));
}

} // namespace

TEST(BoundedRead, ReadsOrRefusesEachKindOfFile)
{
    const std::vector<Case> cases = {
        {"empty", [](const std::string &p) { filled(p, 0); }, false, 0, 0},
        {"small", [](const std::string &p) { filled(p, 17); }, false, 0, 17},
        {"exactly at the bound", [](const std::string &p) { filled(p, kLimit); }, false, 0, kLimit},
        {"one byte over", [](const std::string &p) { filled(p, kLimit + 1); }, false, vrt::bounded::kTooLarge, 0},
        {"sparse 256 MiB", [](const std::string &p) { sparse(p, off_t(256) << 20); }, false, vrt::bounded::kTooLarge,
         0},
        {"sparse 1 TiB", [](const std::string &p) { sparse(p, off_t(1) << 40); }, false, vrt::bounded::kTooLarge, 0},
        {"FIFO", [](const std::string &p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false,
         vrt::bounded::kNotRegular, 0},
        {"FIFO through a followed link",
         [](const std::string &p) {
             // The FIFO lies beside the path and the path itself is the link, so the reader must
             // judge what the link leads to. Nothing opens the writing end, so an open that waited
             // for a writer would hang the test.
             ASSERT_EQ(::mkfifo((p + ".fifo").c_str(), 0600), 0);
             ASSERT_EQ(::symlink((p + ".fifo").c_str(), p.c_str()), 0);
         },
         true, vrt::bounded::kNotRegular, 0},
        {"folder", [](const std::string &p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }, false,
         vrt::bounded::kNotRegular, 0},
        {"link to a file",
         [](const std::string &p) {
             filled(p + ".target", 10);
             ASSERT_EQ(::symlink((p + ".target").c_str(), p.c_str()), 0);
         },
         false, ELOOP, 0},
        {"link to a file, followed",
         [](const std::string &p) {
             filled(p + ".target", 10);
             ASSERT_EQ(::symlink((p + ".target").c_str(), p.c_str()), 0);
         },
         true, 0, 10},
        {"link to a sparse file, followed",
         [](const std::string &p) {
             // The sparse target is 1 GiB long. The link's own length is that of a short path, so
             // a size taken from the link instead of its target would pass the bound.
             sparse(p + ".target", off_t(1) << 30);
             ASSERT_EQ(::symlink((p + ".target").c_str(), p.c_str()), 0);
         },
         true, vrt::bounded::kTooLarge, 0},
        {"missing", [](const std::string &) {}, false, ENOENT, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, because mkfifo, symlink and mkdir fail when the name already
        // exists.
        vrt::test::TempDir dir;
        const std::string path = dir.file("f");
        c.make(path);
        // Each kind of destination the callers use; a refusal leaves it empty.
        std::string text = "old";
        std::vector<char> bytes(3, 'x');
        const unsigned char old[] = "old";
        // The range ends before the closing NUL, so this destination starts with three bytes like
        // the other two.
        SecContainer secret(old, old + 3);
        EXPECT_EQ(vrt::bounded::readBoundedFile(path, kLimit, text, c.followLink), c.result);
        EXPECT_EQ(vrt::bounded::readBoundedFile(path, kLimit, bytes, c.followLink), c.result);
        EXPECT_EQ(vrt::bounded::readBoundedFile(path, kLimit, secret, c.followLink), c.result);
        // Each destination began with 3 bytes, so the size shows that old content was replaced: 17
        // for the small file, 0 for the empty file and for each refusal.
        EXPECT_EQ(text.size(), c.size);
        EXPECT_EQ(bytes.size(), c.size);
        EXPECT_EQ(secret.size(), c.size);
        if (c.result == 0 && c.size > 0) {
            // For the followed link the path is still the link, so the expected bytes are fetched
            // through it as well.
            const vrt::test::Bytes expected = vrt::test::readFile(path);
            EXPECT_EQ(vrt::test::Bytes(text.begin(), text.end()), expected);
            EXPECT_EQ(vrt::test::Bytes(secret.data(), secret.data() + secret.size()), expected);
        }
    }
}

// The file's size is taken, then it changes, then it is read: as a file
// another process writes to while the service reads it.
TEST(BoundedRead, RefusesAFileThatChangesWhileRead)
{
    struct Change {
        const char *name;
        size_t before;
        std::function<void(const std::string &)> change;
    };
    const std::vector<Change> changes = {
        {"grows by a byte", 100,
         [](const std::string &p) {
             // Appending takes the file from 100 to 101 bytes while its first 100 stay as they
             // were, so the growth shows in nothing but the byte after them.
             const int fd = ::open(p.c_str(), O_WRONLY | O_APPEND);
             ASSERT_EQ(::write(fd, "x", 1), 1);
             ::close(fd);
         }},
        {"grows past the bound", 100, [](const std::string &p) { ASSERT_EQ(::truncate(p.c_str(), 1 << 30), 0); }},
        {"grows from nothing", 0, [](const std::string &p) { ASSERT_EQ(::truncate(p.c_str(), 10), 0); }},
        {"shrinks", 100, [](const std::string &p) { ASSERT_EQ(::truncate(p.c_str(), 50), 0); }},
    };
    for (const Change &c : changes) {
        SCOPED_TRACE(c.name);
        vrt::test::TempDir dir;
        const std::string path = dir.file("f");
        filled(path, c.before);
        // The descriptor is opened before the change. Appending and truncating alter the same file
        // instead of putting a new one at the path, so the change is visible through it.
        const int fd = vrt::bounded::openForReading(AT_FDCWD, path.c_str());
        ASSERT_GE(fd, 0);
        size_t size = 0;
        ASSERT_EQ(vrt::bounded::boundedSize(fd, kLimit, size), 0);
        ASSERT_EQ(size, c.before);
        c.change(path);
        // The buffer has the size from before the change. For the file that grows from nothing
        // that is 0 bytes, and the read must still notice the 10 new ones.
        std::vector<unsigned char> out(size);
        // Both directions give the same code. A shrunken file yields 50 of the 100 bytes asked
        // for; a grown one can fill the buffer, so a full buffer alone must not count as success.
        EXPECT_EQ(vrt::bounded::readExactly(fd, out.data(), size), vrt::bounded::kChanged);
        ::close(fd);
    }
}

TEST(BoundedRead, SaysWhyAFileIsRefused)
{
    EXPECT_EQ(vrt::bounded::refusal(vrt::bounded::kTooLarge, 1024), "it is larger than 1024 bytes");
    EXPECT_EQ(vrt::bounded::refusal(vrt::bounded::kNotRegular, 1024), "it is not a regular file");
    EXPECT_EQ(vrt::bounded::refusal(vrt::bounded::kChanged, 1024), "it changed while it was read");
    // ELOOP is the errno value that the unfollowed link gives in the table above, so refusal()
    // must accept errno values beside the reader's own codes. The bound appears in the text for
    // kTooLarge alone.
    EXPECT_EQ(vrt::bounded::refusal(ELOOP, 1024), "it is a link");
}

} // namespace bounded_read_test
