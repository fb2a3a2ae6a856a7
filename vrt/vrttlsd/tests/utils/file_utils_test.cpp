/*
 * Checks the small file helpers, the scope guards, callHandlers, and the reading and writing of
 * JSON files against real files in temporary folders. The JSON writer gets the closest look: a
 * successful write replaces the whole content, a failed one leaves the old file as it was, and
 * neither leaves an extra file in the folder. Two of its tests need more rights than a plain run
 * has, one to give files to another account and one to mount a tiny file system, and they skip
 * themselves without them.
 */
#include "Utils/FileUtils.h"
#include "Utils/ScopeGuard.h"
#include "utils/unique_fd.h"

#include "test_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace file_utils_test {

namespace {

using vrt::test::Bytes;
using vrt::test::TempDir;

Bytes asBytes(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

std::string readText(const std::string &path)
{
    const Bytes bytes = vrt::test::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Lists a folder without "." and "..", in the order readdir gives, which is not sorted. A folder
// that cannot be opened gives an empty list.
std::vector<std::string> folderEntries(const std::string &path)
{
    std::vector<std::string> names;
    if (DIR *dir = opendir(path.c_str())) {
        while (const dirent *entry = readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.push_back(entry->d_name);
        closedir(dir);
    }
    return names;
}

TEST(FileHelpersTest, MissingFileGivesErrorValues)
{
    TempDir dir;
    const std::string missing = dir.file("missing");
    // Cleared first, so that the ENOENT below can only come from the call under test. It must also
    // be checked before another call can overwrite it.
    errno = 0;
    EXPECT_EQ(utils::create_file(missing, O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(utils::file_size(missing), -1);
    EXPECT_EQ(utils::size(-1), -1);
    EXPECT_TRUE(utils::read_file(-1, 16).empty());
    EXPECT_EQ(utils::write_file(-1, std::string("x")), -1);
}

TEST(FileHelpersTest, CreatesWithMode0600AndRoundTripsLargeFile)
{
    TempDir dir;
    const std::string path = dir.file("large");
    // 3 << 20 is 3145728 bytes, enough to show a helper that stops after a first partial read or
    // write.
    const Bytes data = vrt::test::randomBytes(3 << 20, 7);
    {
        // The inner scope closes the writing descriptor before the file is examined and opened
        // again for reading.
        vrt::UniqueFd fd(utils::create_file(path, O_WRONLY | O_CREAT | O_TRUNC));
        ASSERT_TRUE(fd.ok());
        EXPECT_EQ(utils::write_file(fd.get(), data), static_cast<ssize_t>(data.size()));
    }
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits, which st_mode holds beside the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(utils::file_size(path), static_cast<int64_t>(data.size()));

    vrt::UniqueFd fd(utils::create_file(path, O_RDONLY));
    EXPECT_EQ(utils::size(fd.get()), static_cast<int64_t>(data.size()));
    EXPECT_EQ(utils::read_file(fd.get(), data.size()), data);
}

TEST(FileHelpersTest, ReadBeyondTheEndLeavesZeroTailAndEmptyFileGivesZeros)
{
    TempDir dir;
    const std::string path = dir.file("short");
    vrt::test::writeFile(path, asBytes("abc"));
    vrt::UniqueFd fd(utils::create_file(path, O_RDONLY));
    // The result has the length asked for, not the length read: 6 bytes wanted from a 3-byte file
    // give "abc" and three zeros. A caller that must tell the two apart has to ask for the size
    // first.
    EXPECT_EQ(utils::read_file(fd.get(), 6), Bytes({'a', 'b', 'c', 0, 0, 0}));

    const std::string empty = dir.file("empty");
    vrt::test::writeFile(empty, {});
    vrt::UniqueFd emptyFd(utils::create_file(empty, O_RDONLY));
    EXPECT_EQ(utils::size(emptyFd.get()), 0);
    EXPECT_EQ(utils::read_file(emptyFd.get(), 0), Bytes());
    EXPECT_EQ(utils::read_file(emptyFd.get(), 2), Bytes(2, 0));
}

TEST(ScopeGuardTest, RunsAtScopeEndAndSwallowsExceptions)
{
    int runs = 0;
    {
        utils::ScopeGuard guard([&runs] { ++runs; });
    }
    EXPECT_EQ(runs, 1);

    // A destructor is noexcept by default, so an exception that left the guard's destructor would
    // end the process. The counter goes up before the throw, which proves that the action ran.
    EXPECT_NO_THROW({
        utils::ScopeGuard guard([&runs] {
            ++runs;
            throw std::runtime_error("clean-up failed");
        });
    });
    EXPECT_EQ(runs, 2);

    // Calling an empty std::function throws bad_function_call, so a guard without an action must
    // get through its destructor as well.
    EXPECT_NO_THROW({ utils::ScopeGuard guard{std::function<void()>()}; });
}

TEST(ScopeGuardTest, ListRunsLastFirstStopsAtFirstThrowAndDismisses)
{
    std::string order;
    // The actions run as c, b, a. The throw in b ends the run, so a is skipped and the text is
    // "cb"; the exception itself stays inside the list.
    EXPECT_NO_THROW({
        utils::ScopeGuardList list([&order] { order += 'a'; });
        list.add([&order] {
            order += 'b';
            throw std::runtime_error("b failed");
        });
        list.add([&order] { order += 'c'; });
    });
    EXPECT_EQ(order, "cb");

    order.clear();
    {
        utils::ScopeGuardList list;
        list.add([&order] { order += 'a'; });
        list.add([&order] { order += 'b'; });
    }
    EXPECT_EQ(order, "ba");

    order.clear();
    {
        // dismiss drops the actions registered so far but does not switch the list off: a is
        // forgotten, while z, added afterwards, still runs.
        utils::ScopeGuardList list([&order] { order += 'a'; });
        list.dismiss();
        list.add([&order] { order += 'z'; });
    }
    EXPECT_EQ(order, "z");
}

TEST(CallHandlersTest, CallsInOrderAndStopsAtAnEmptyHandler)
{
    std::string order;
    callHandlers({[&order] { order += '1'; }, [&order] { order += '2'; }});
    EXPECT_EQ(order, "12");

    order.clear();
    // Here the exception does reach the caller, unlike with the guards. Handler 1 has already run
    // by then and is not undone, and handler 3 is never reached.
    EXPECT_THROW(callHandlers({[&order] { order += '1'; }, std::function<void()>(), [&order] { order += '3'; }}),
                 std::bad_function_call);
    EXPECT_EQ(order, "1");
}

TEST(ParseJsonConfigTest, Table)
{
    // DigitsOnly stands for the parser's own invalid_argument error, ParseError for the JSON
    // library's exception.
    enum class Outcome { Value, DigitsOnly, ParseError };
    struct Case {
        const char *name;
        std::string content;
        Outcome outcome;
        nlohmann::json value;
    };
    // Plain "42" is refused while "42\n" is read as the number 42, because the newline is not a
    // digit. An empty file gets the same error as digits only. The NUL case passes its length of
    // 2, since a string built from the bare literal would end at the first NUL and repeat the
    // empty case.
    const Case cases[] = {
        {"object", "{\"a\": [1, 2], \"b\": \"\xd0\xb6\"}", Outcome::Value, {{"a", {1, 2}}, {"b", "\xd0\xb6"}}},
        {"digits with a newline", "42\n", Outcome::Value, 42},
        {"array, not an object", "[1,2]", Outcome::Value, {1, 2}},
        {"text, not an object", "\"x\"", Outcome::Value, "x"},
        {"digits only", "42", Outcome::DigitsOnly, {}},
        {"empty", "", Outcome::DigitsOnly, {}},
        {"bad JSON", "{\"a\": ", Outcome::ParseError, {}},
        {"trailing garbage", "{} x", Outcome::ParseError, {}},
        {"NUL bytes", std::string("\0\0", 2), Outcome::ParseError, {}},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("config.json");
        vrt::test::writeFile(path, asBytes(c.content));
        switch (c.outcome) {
        case Outcome::Value:
            EXPECT_EQ(parse_json_config(path), c.value);
            break;
        case Outcome::DigitsOnly:
            // Caught by hand because the message is compared too, which EXPECT_THROW cannot do.
            try {
                parse_json_config(path);
                // Without this line a call that throws nothing would pass unnoticed.
                ADD_FAILURE() << "no exception";
            } catch (const std::invalid_argument &e) {
                EXPECT_STREQ(e.what(), "Configuration file can not contains only digits");
            }
            break;
        case Outcome::ParseError:
            EXPECT_THROW(parse_json_config(path), nlohmann::json::parse_error);
            break;
        }
    }
}

TEST(ParseJsonConfigTest, MissingFileThrowsSystemError)
{
    TempDir dir;
    try {
        parse_json_config(dir.file("missing.json"));
        ADD_FAILURE() << "no exception";
    } catch (const std::system_error &e) {
        // Comparing whole error codes checks the category as well as the number.
        EXPECT_EQ(e.code(), std::error_code(ENOENT, std::generic_category()));
    }
}

TEST(WriteJsonFileTest, IndentsFourSpacesKeepsUtf8AndReplacesLongerContent)
{
    TempDir dir;
    const std::string path = dir.file("meta.json");
    // The first content is much longer than the second, so a write that did not drop the old bytes
    // would leave a tail and fail the exact comparison.
    ASSERT_TRUE(write_json_file(path, {{"long", std::string(200, 'x')}, {"more", {1, 2, 3}}}));
    ASSERT_TRUE(write_json_file(path, {{"k", {{"name", "\xd0\xb6"}}}}));
    EXPECT_EQ(readText(path), "{\n    \"k\": {\n        \"name\": \"\xd0\xb6\"\n    }\n}");
    EXPECT_EQ(parse_json_config(path), nlohmann::json({{"k", {{"name", "\xd0\xb6"}}}}));
    // The folder holds just the target, so no helper file of the write stays behind.
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"meta.json"});
}

TEST(WriteJsonFileTest, NewFileIs0600AndAnOldFileKeepsItsMode)
{
    TempDir dir;
    const std::string fresh = dir.file("new.json");
    ASSERT_TRUE(write_json_file(fresh, nlohmann::json::object()));
    struct stat st;
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    // The mask 07777 also covers the set-id and sticky bits, which must not be set.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(readText(fresh), "{}");

    const std::string old = dir.file("old.json");
    vrt::test::writeFile(old, asBytes("{}"));
    // 0644 differs from the 0600 of a new file, so the check below can tell a kept mode from a
    // default one.
    ASSERT_EQ(::chmod(old.c_str(), 0644), 0);
    ASSERT_TRUE(write_json_file(old, {1}));
    ASSERT_EQ(::stat(old.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// What root writes is root's: neither the owner of the file it replaces nor
// the target of a link planted at the path chooses whom it goes to, and
// the link's target keeps its content and mode.
TEST(WriteJsonFileTest, TheNewFileIsTheWritersNeverTheOldOwnersNorALinksTarget)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make another account's file";
    constexpr uid_t kNobody = 65534;
    TempDir dir;
    const std::string theirs = dir.file("theirs.json");
    vrt::test::writeFile(theirs, asBytes("{}"));
    ASSERT_EQ(::chown(theirs.c_str(), kNobody, kNobody), 0);
    // The replaced file passes its mode on but not its owner: 0640 must survive while user and
    // group become the writer's.
    ASSERT_EQ(::chmod(theirs.c_str(), 0640), 0);
    ASSERT_TRUE(write_json_file(theirs, {1}));
    struct stat st;
    ASSERT_EQ(::lstat(theirs.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, ::getegid());
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    const std::string target = dir.file("target");
    vrt::test::writeFile(target, asBytes("target"));
    ASSERT_EQ(::chown(target.c_str(), kNobody, kNobody), 0);
    // An odd mode on purpose: if the write took the mode from the link's target, the new file
    // would show 0604 instead of 0600.
    ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
    const std::string link = dir.file("link.json");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    ASSERT_TRUE(write_json_file(link, {2}));
    // lstat looks at the path itself. stat would follow a link that was still there and report the
    // target as a regular file, hiding the failure.
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(readText(link), "[\n    2\n]");
    ASSERT_EQ(::lstat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(readText(target), "target");
}

TEST(WriteJsonFileTest, FailuresLeaveTheOldFileAndAreReported)
{
    TempDir dir;
    const std::string path = dir.file("meta.json");
    ASSERT_TRUE(write_json_file(path, {{"old", true}}));
    const std::string before = readText(path);

    // Invalid UTF-8 is refused before anything is written.
    EXPECT_THROW((void)write_json_file(path, {{"bad", "\xff"}}), nlohmann::json::type_error);
    EXPECT_EQ(readText(path), before);

    // A folder that does not exist.
    EXPECT_FALSE(write_json_file(dir.file("no/such/meta.json"), {1}));
    // The failed write neither created the folders on the way nor left a file behind.
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"meta.json"});
}

TEST(WriteJsonFileTest, FullFileSystemLeavesTheOldFileAndIsReported)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root for a mount namespace";
    TempDir dir;
    const std::string folder = dir.file("full");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const int status = vrt::test::runIsolated({}, [&folder] {
        // Mounted inside the isolated run, so the 64 KiB limit applies to this folder alone and
        // the disk of the machine is never filled.
        ASSERT_EQ(::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k"), 0);
        const std::string path = folder + "/meta.json";
        ASSERT_TRUE(write_json_file(path, {{"old", true}}));
        const std::string before = readText(path);

        // Fill what is left of the file system.
        {
            vrt::UniqueFd filler(::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT, 0600));
            const std::string block(4096, 'f');
            // Writes 4096-byte blocks until a write fails. A short write still counts as progress,
            // so the loop goes on to the last free byte.
            while (::write(filler.get(), block.data(), block.size()) > 0) {
            }
        }
        // The new content needs over 16384 bytes, four of the filler's blocks, so it cannot fit
        // whatever way it is written.
        EXPECT_FALSE(write_json_file(path, {{"new", std::string(16384, 'n')}}));
        EXPECT_EQ(readText(path), before);
        // readdir promises no order, so the names are sorted before they are compared. A third
        // name would be a leftover of the failed write, holding space on a full file system.
        std::vector<std::string> names = folderEntries(folder);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"filler", "meta.json"}));
    });
    EXPECT_EQ(status, 0);
}

} // namespace

} // namespace file_utils_test
