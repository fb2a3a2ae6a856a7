// The settings file template: the typed reading of members, the written
// form, and what a failed load or save leaves behind.
#include "settings/safe_file.h"
#include "settings/settings.h"
#include "settings_test_util.h"
#include "test_util.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <cerrno>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <limits>
#include <string>

namespace settings_test {

using nlohmann::json;
using vrt::test::TempDir;
using vrt::test::ProbeSettings;
using vrt::test::kProbeDefaultFile;
using vrt::test::readText;
using vrt::test::writeText;

namespace {

size_t entriesIn(const std::string &folder)
{
    size_t n = 0;
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                ++n;
        closedir(d);
    }
    return n;
}

// What one member read gives: "-" the field untouched and false, "!" the
// type error (field untouched), else the stored value in decimal.
template <class T>
std::string readAs(const std::string &member, std::string *error = nullptr)
{
    const json value = json::parse("{\"k\": " + member + "}");
    T field = 42;
    try {
        if (!unjson(value, "k", field))
            return field == 42 ? "-" : "changed on false";
        return std::to_string(field);
    } catch (const json::type_error &e) {
        if (error)
            *error = e.what();
        return field == 42 ? "!" : "changed on error";
    }
}

class Settings : public vrt::test::SettingsLog {};

TEST_F(Settings, UnjsonNumbers)
{
    struct Case {
        const char *member;
        const char *i64, *u64, *i32, *u32, *u16, *u8;
    };
    const Case cases[] = {
        {"true", "!", "!", "1", "1", "1", "1"},
        {"false", "!", "!", "0", "0", "0", "0"},
        {"70000", "70000", "70000", "70000", "70000", "4464", "112"},
        {"8080.9", "8080", "8080", "8080", "8080", "8080", "144"},
        {"-1", "-1", "18446744073709551615", "-1", "4294967295", "65535", "255"},
        {"-2.7", "-2", "18446744073709551614", "-2", "4294967294", "65534", "254"},
        {"4294967297", "4294967297", "4294967297", "1", "1", "1", "1"},
        {"18446744073709551615", "-1", "18446744073709551615", "-1", "4294967295", "65535", "255"},
        {"1e300", "9223372036854775807", "18446744073709551615", "2147483647", "4294967295", "65535", "255"},
        {"-1e300", "-9223372036854775808", "0", "-2147483648", "0", "0", "0"},
        {"null", "-", "-", "-", "-", "-", "-"},
        {"\"7\"", "!", "!", "!", "!", "!", "!"},
        {"[1]", "!", "!", "!", "!", "!", "!"},
        {"{}", "!", "!", "!", "!", "!", "!"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(readAs<int64_t>(c.member), c.i64) << c.member;
        EXPECT_EQ(readAs<uint64_t>(c.member), c.u64) << c.member;
        EXPECT_EQ(readAs<int32_t>(c.member), c.i32) << c.member;
        EXPECT_EQ(readAs<uint32_t>(c.member), c.u32) << c.member;
        EXPECT_EQ(readAs<uint16_t>(c.member), c.u16) << c.member;
        EXPECT_EQ(readAs<uint8_t>(c.member), c.u8) << c.member;
    }
    std::string error;
    readAs<uint16_t>("\"7\"", &error);
    EXPECT_NE(error.find("type must be number, but is string"), std::string::npos) << error;
    readAs<int64_t>("true", &error);
    EXPECT_NE(error.find("type must be number, but is boolean"), std::string::npos) << error;
}

TEST_F(Settings, UnjsonTextsFlagsAndSets)
{
    const json value = json::parse(
        R"({"s": "Пётр", "n": 5, "b": false, "one": 1, "days": [1, 1, 300, true, 2.9], "empty": [],
            "mixed": [1, "x"], "five": 5, "gone": null})");
    std::string s = "keep";
    EXPECT_TRUE(unjson(value, "s", s));
    EXPECT_EQ(s, "Пётр");
    EXPECT_FALSE(unjson(value, "missing", s));
    EXPECT_FALSE(unjson(value, "gone", s));
    EXPECT_EQ(s, "Пётр");
    EXPECT_THROW(unjson(value, "n", s), json::type_error);

    bool b = true;
    EXPECT_TRUE(unjson(value, "b", b));
    EXPECT_FALSE(b);
    try {
        unjson(value, "one", b);
        ADD_FAILURE() << "a number read as a boolean";
    } catch (const json::type_error &e) {
        EXPECT_NE(std::string(e.what()).find("type must be boolean, but is number"), std::string::npos);
    }
    EXPECT_FALSE(b);

    std::set<uint8_t> days{9};
    EXPECT_TRUE(unjson(value, "days", days));
    EXPECT_EQ(days, (std::set<uint8_t>{1, 2, 44}));
    EXPECT_TRUE(unjson(value, "empty", days));
    EXPECT_TRUE(days.empty());
    days = {9};
    // A bad element or a member that is no array leaves the whole set.
    EXPECT_THROW(unjson(value, "mixed", days), json::type_error);
    EXPECT_THROW(unjson(value, "five", days), json::type_error);
    EXPECT_EQ(days, std::set<uint8_t>{9});

    // Values that are not objects have no members at all.
    for (const char *text : {"[]", "5", "\"k\"", "null", "[{\"s\": \"x\"}]"})
        EXPECT_FALSE(unjson(json::parse(text), "s", s)) << text;
    EXPECT_EQ(s, "Пётр");
}

TEST_F(Settings, WrittenFormIsExact)
{
    TempDir dir;
    ProbeSettings settings(dir.file("probe.json"));
    ASSERT_TRUE(settings.saveConfig());
    EXPECT_EQ(readText(dir.file("probe.json")), kProbeDefaultFile);

    // Unsigned fields stay unsigned in the text; other scripts as they are;
    // empty arrays on one line.
    settings.data.text = "Пётр \"q\"";
    settings.data.huge = std::numeric_limits<uint64_t>::max();
    settings.data.big = std::numeric_limits<int64_t>::min();
    settings.data.days.clear();
    ASSERT_TRUE(settings.saveConfig());
    const std::string text = readText(dir.file("probe.json"));
    EXPECT_NE(text.find("    \"text\": \"Пётр \\\"q\\\"\""), std::string::npos) << text;
    EXPECT_NE(text.find("    \"huge\": 18446744073709551615,"), std::string::npos) << text;
    EXPECT_NE(text.find("    \"big\": -9223372036854775808,"), std::string::npos) << text;
    EXPECT_NE(text.find("    \"days\": [],"), std::string::npos) << text;
    EXPECT_NE(text.back(), '\n');

    ProbeSettings back(dir.file("probe.json"));
    ASSERT_TRUE(back.loadConfig());
    EXPECT_EQ(back.toJson(), settings.toJson());
}

TEST_F(Settings, LoadKeepsWhatIsMissingOrNull)
{
    TempDir dir;
    struct Case {
        const char *file;
        bool loads;
    };
    // Members of any order, unknown ones ignored, white space around.
    const Case cases[] = {
        {"[]", true}, {"5", true}, {"{}", true}, {"  {\"text\": null, \"port\": null, \"other\": 1}\n", true},
        {"", false},  {"{", false}, {"{} {}", false}, {"{\"a\": 1,}", false}, {"// c\n{}", false},
    };
    for (const Case &c : cases) {
        writeText(dir.file("probe.json"), c.file);
        ProbeSettings settings(dir.file("probe.json"));
        EXPECT_EQ(settings.loadConfig(), c.loads) << c.file;
        EXPECT_EQ(settings.toJson(), ProbeSettings("").toJson()) << c.file;
    }
    EXPECT_TRUE(logged("Cannot parse settings from json: ")) << allLogged();

    ProbeSettings missing(dir.file("none.json"));
    EXPECT_FALSE(missing.loadConfig());
    EXPECT_TRUE(logged("Cannot open file \"" + dir.file("none.json") + "\" for reading")) << allLogged();
    // Not a file: a folder, or a fifo that would block the reader.
    ASSERT_EQ(0, mkfifo(dir.file("fifo").c_str(), 0600));
    for (const std::string &path : {dir.path(), dir.file("fifo")})
        EXPECT_FALSE(ProbeSettings(path).loadConfig()) << path;
}

// Root reads settings and lists in folders a user can write: only a regular
// file at the path itself is read. A link is refused, never followed (to a
// secret, or to a fifo that would hold the reader), and nothing blocks.
TEST_F(Settings, ReadingTakesOnlyARegularFileAtThePath)
{
    TempDir dir;
    writeText(dir.file("plain"), "plain text");
    writeText(dir.file("secret"), "secret text");
    writeText(dir.file("big"), std::string(65, 'x'));
    ASSERT_EQ(0, symlink(dir.file("secret").c_str(), dir.file("to-secret").c_str()));
    ASSERT_EQ(0, mkfifo(dir.file("fifo").c_str(), 0600));
    ASSERT_EQ(0, symlink(dir.file("fifo").c_str(), dir.file("to-fifo").c_str()));
    ASSERT_EQ(0, symlink(dir.file("nowhere").c_str(), dir.file("dangling").c_str()));
    // A fifo with a writer that holds it open and never writes.
    ASSERT_EQ(0, mkfifo(dir.file("held").c_str(), 0600));
    const int reader = open(dir.file("held").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const int writer = open(dir.file("held").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const struct {
        const char *name;
        bool reads;
        int error;
    } cases[] = {
        {"plain", true, 0},      {"to-secret", false, ELOOP}, {"to-fifo", false, ELOOP},
        {"dangling", false, ELOOP}, {"fifo", false, EINVAL},  {"held", false, EINVAL},
        {"", false, EINVAL},     {"big", false, EFBIG},       {"missing", false, ENOENT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = "untouched";
        errno = 0;
        const std::string path = *c.name ? dir.file(c.name) : dir.path();
        EXPECT_EQ(vrt::settings::readRegularFile(path, text, 64, nullptr), c.reads);
        if (c.reads) {
            EXPECT_EQ(text, "plain text");
        } else {
            EXPECT_EQ(errno, c.error);
            EXPECT_EQ(text, "untouched");
        }
    }
    close(writer);
    close(reader);
    // The settings template reads through it: a link to another file loads nothing of it.
    writeText(dir.file("other.json"), "{\"text\": \"not mine\"}");
    ASSERT_EQ(0, symlink(dir.file("other.json").c_str(), dir.file("probe.json").c_str()));
    ProbeSettings linked(dir.file("probe.json"));
    EXPECT_FALSE(linked.loadConfig());
    EXPECT_EQ(linked.toJson(), ProbeSettings("").toJson());
}

TEST_F(Settings, WrongKindStopsTheLoadAfterEarlierMembers)
{
    TempDir dir;
    // Read order: text, flag, port, ... : "flag" fails, "text" is applied,
    // "port" after it is not.
    writeText(dir.file("probe.json"), R"({"port": 8080, "flag": 1, "text": "applied"})");
    ProbeSettings settings(dir.file("probe.json"));
    EXPECT_FALSE(settings.loadConfig());
    EXPECT_EQ(settings.data.text, "applied");
    EXPECT_TRUE(settings.data.flag);
    EXPECT_EQ(settings.data.port, 15197);
    EXPECT_TRUE(logged("Cannot parse settings from json: ")) << allLogged();
    EXPECT_TRUE(logged("type must be boolean, but is number")) << allLogged();

    // The same through fromText and through fromJson, which raises instead.
    ProbeSettings other("");
    EXPECT_TRUE(other.fromText(R"({"port": true, "days": [7, 0]})"));
    EXPECT_EQ(other.data.port, 1);
    EXPECT_EQ(other.data.days, (std::set<uint8_t>{0, 7}));
    EXPECT_THROW(other.fromJson(json::parse(R"({"text": 5})")), json::type_error);
}

TEST_F(Settings, FailedSerialisationLeavesTheOldFile)
{
    TempDir dir;
    writeText(dir.file("probe.json"), "old content\n");
    ProbeSettings settings(dir.file("probe.json"));
    settings.data.text = "bad \xff byte";
    EXPECT_FALSE(settings.saveConfig());
    EXPECT_EQ(readText(dir.file("probe.json")), "old content\n");
    EXPECT_EQ(entriesIn(dir.path()), 1u);
    EXPECT_TRUE(logged("Cannot serialize settings to file \"" + dir.file("probe.json") + "\": ")) << allLogged();

    ProbeSettings nowhere(dir.file("no-folder/probe.json"));
    EXPECT_FALSE(nowhere.saveConfig());
    EXPECT_TRUE(logged("Cannot open file \"" + dir.file("no-folder/probe.json") + "\" for writing")) << allLogged();
    ProbeSettings empty("");
    EXPECT_FALSE(empty.saveConfig());
    EXPECT_TRUE(logged("Cannot open file \"\" for writing")) << allLogged();
}

TEST_F(Settings, FailedWriteLeavesTheOldFile)
{
    TempDir dir;
    writeText(dir.file("probe.json"), "old content\n");
    // A file-size limit makes the write itself fail half-way.
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{20, 20};
        setrlimit(RLIMIT_FSIZE, &limit);
        ProbeSettings settings(dir.file("probe.json"));
        _exit(settings.saveConfig() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(readText(dir.file("probe.json")), "old content\n");
    EXPECT_EQ(entriesIn(dir.path()), 1u) << "the temporary file is left";
}

TEST_F(Settings, ModeAndOwner)
{
    TempDir dir;
    const std::string path = dir.file("probe.json");
    writeText(path, "{}");
    chmod(path.c_str(), 0600);
    const mode_t oldMask = umask(077);
    ProbeSettings settings(path);
    ASSERT_TRUE(settings.saveConfig());
    umask(oldMask);
    struct stat st {};
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, geteuid());

    ProbeSettings unknown(path, "no-such-account-x");
    EXPECT_TRUE(unknown.saveConfig());
    EXPECT_TRUE(logged("Cannot change ownership of file \"" + path + "\"")) << allLogged();
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    const passwd *nobody = getpwnam("nobody");
    if (geteuid() != 0 || !nobody)
        GTEST_SKIP() << "owner change needs root and the account nobody";
    const uid_t nobodyUid = nobody->pw_uid;
    const gid_t nobodyGid = nobody->pw_gid;
    ProbeSettings owned(path, "nobody");
    EXPECT_TRUE(owned.saveConfig());
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(st.st_uid, nobodyUid);
    EXPECT_EQ(st.st_gid, nobodyGid);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// A root process writing a user's file: links planted by the user redirect
// nothing.
TEST_F(Settings, RootWritingForAUserFollowsNoLink)
{
    const passwd *nobody = getpwnam("nobody");
    if (geteuid() != 0 || !nobody)
        GTEST_SKIP() << "needs root and the account nobody";
    const uid_t nobodyUid = nobody->pw_uid;
    TempDir dir;
    writeText(dir.file("target"), "precious");
    ASSERT_EQ(0, symlink(dir.file("target").c_str(), dir.file("probe.json").c_str()));
    ProbeSettings settings(dir.file("probe.json"), "nobody");
    EXPECT_TRUE(settings.saveConfig());
    EXPECT_EQ(readText(dir.file("target")), "precious");
    struct stat st {};
    ASSERT_EQ(0, lstat(dir.file("probe.json").c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(readText(dir.file("probe.json")), kProbeDefaultFile);

    // A folder that is a link, or one that belongs to a third user.
    ASSERT_EQ(0, mkdir(dir.file("real").c_str(), 0755));
    ASSERT_EQ(0, symlink(dir.file("real").c_str(), dir.file("link").c_str()));
    EXPECT_FALSE(ProbeSettings(dir.file("link/probe.json"), "nobody").saveConfig());
    EXPECT_EQ(entriesIn(dir.file("real")), 0u);
    ASSERT_EQ(0, chown(dir.file("real").c_str(), nobodyUid + 1, 0));
    EXPECT_FALSE(ProbeSettings(dir.file("real/probe.json"), "nobody").saveConfig());
    ASSERT_EQ(0, chown(dir.file("real").c_str(), nobodyUid, 0));
    EXPECT_TRUE(ProbeSettings(dir.file("real/probe.json"), "nobody").saveConfig());
}

// A root process reading a user's settings: a folder the user made a link
// (to root's folder, to another account's) or one of a third owner shows it
// nothing, and the load fails as for a missing file, with the reason in the
// log; the user's own folder is read.
TEST_F(Settings, RootReadingForAUserReadsItsFolderOnly)
{
    const passwd *nobody = getpwnam("nobody");
    if (geteuid() != 0 || !nobody)
        GTEST_SKIP() << "needs root and the account nobody";
    const uid_t user = nobody->pw_uid;
    constexpr uid_t kThird = 4243;
    TempDir home, roots, theirs, shared;
    ASSERT_EQ(0, chown(home.path().c_str(), user, user));
    ASSERT_EQ(0, chmod(home.path().c_str(), 0755));
    ASSERT_EQ(0, chown(theirs.path().c_str(), kThird, kThird));
    writeText(roots.file("probe.json"), R"({"text": "root's"})");
    writeText(theirs.file("probe.json"), R"({"text": "theirs"})");
    ASSERT_EQ(0, chown(theirs.file("probe.json").c_str(), kThird, kThird));
    writeText(shared.file("root-only"), R"({"text": "root-only"})");
    const std::string placed = home.file(".vrt");
    const std::string file = placed + "/probe.json";
    // link: .vrt links to `target`; folder: .vrt is a folder of `owner`
    // holding that owner's file; file: .vrt is the user's, the file
    // `owner`'s; hardLink: the file is a second name of a root-only file.
    enum Kind { link, folder, ownFolder, hardLink };
    const struct {
        const char *what;
        Kind kind;
        std::string target;
        uid_t owner;
        const char *reason; // logged; null: read
    } cases[] = {
        {"a link to root's folder", link, roots.path(), 0, "its folder is a link or no folder"},
        {"a link to another account's folder", link, theirs.path(), 0, "its folder is a link or no folder"},
        {"a folder of a third owner", folder, "", kThird, "its folder belongs to another account"},
        {"a file of a third owner in its folder", ownFolder, "", kThird, "another account owns it"},
        {"a hard link to root's file in its folder", hardLink, "", 0, "it has other links"},
        {"its own folder", ownFolder, "", user, nullptr},
        {"a file root left in its folder", ownFolder, "", 0, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (::unlink(placed.c_str()) != 0) {
            std::remove(file.c_str());
            ::rmdir(placed.c_str());
        }
        if (c.kind == link) {
            ASSERT_EQ(0, symlink(c.target.c_str(), placed.c_str()));
        } else {
            ASSERT_EQ(0, mkdir(placed.c_str(), 0755));
            ASSERT_EQ(0, chown(placed.c_str(), c.kind == folder ? c.owner : user, user));
            if (c.kind == hardLink) {
                ASSERT_EQ(0, ::link(shared.file("root-only").c_str(), file.c_str()));
            } else {
                writeText(file, R"({"text": "mine"})");
                ASSERT_EQ(0, chown(file.c_str(), c.owner, c.owner));
            }
        }
        const size_t before = capture->records().size();
        ProbeSettings settings(file, "nobody");
        EXPECT_EQ(settings.loadConfig(), c.reason == nullptr);
        std::string told;
        const auto records = capture->records();
        for (size_t i = before; i < records.size(); ++i)
            told += records[i].text + "\n";
        if (!c.reason) {
            EXPECT_EQ(settings.data.text, "mine");
            EXPECT_EQ(told.find("is not used"), std::string::npos) << told;
            continue;
        }
        EXPECT_EQ(settings.data.text, "default");
        EXPECT_NE(told.find("\"" + file + "\" is not used for uid " + std::to_string(user) + ": "), std::string::npos)
            << told;
        EXPECT_NE(told.find(c.reason), std::string::npos) << told;
        EXPECT_NE(told.find("Cannot open file \"" + file + "\" for reading"), std::string::npos) << told;
    }
    std::remove(file.c_str());
    ::rmdir(placed.c_str());
}

} // namespace

} // namespace settings_test
