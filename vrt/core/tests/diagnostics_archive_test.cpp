// The diagnostics archive: the libzip layer on temporary folders, and
// gather as root over fixture /etc/vrt, /var/log and the user's .vrt in a
// mount namespace of the test's own. Archives are read back with python's
// zipfile module, an independent reader.
#include "diagnostics/archive.h"
#include "settings/personals.h"
#include "settings/proxy_settings.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace diagnostics_archive_test {

using vrt::diagnostics::Archive;
using vrt::test::TempDir;

namespace {

// The temporary stream is flushed and closed before the function returns, so the next reader finds
// the whole text. An existing file is replaced, and binary mode keeps the bytes as given.
void writeText(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

// Entry names, one per line, sorted.
std::set<std::string> entries(const std::string &zip) {
    auto r = vrt::test::runCommand(
        {"/usr/bin/python3", "-c", "import sys,zipfile\nfor n in zipfile.ZipFile(sys.argv[1]).namelist(): print(n)", zip});
    // A set makes the comparison independent of the order in which the archive stored its entries.
    std::set<std::string> names;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);) names.insert(line);
    return names;
}

// Writes through sys.stdout.buffer instead of print, so the entry's bytes come back undecoded and
// without an added newline, and tests can compare them exactly.
std::string entryText(const std::string &zip, const std::string &name) {
    return vrt::test::runCommand({"/usr/bin/python3", "-c",
                                  "import sys,zipfile\nsys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))",
                                  zip, name})
        .output;
}

// Every entry's bytes, one after another.
std::string allBytes(const std::string &zip) {
    // Reads each entry through zipfile because a search of the zip file itself would miss any text
    // that is stored compressed.
    return vrt::test::runCommand({"/usr/bin/python3", "-c",
                                  "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\n"
                                  "for n in z.namelist(): sys.stdout.buffer.write(z.read(n))",
                                  zip})
        .output;
}

TEST(DiagnosticsArchive, FilesTreesAndErrors) {
    TempDir dir;
    writeText(dir.file("a.txt"), "alpha");
    mkdir(dir.file("tree").c_str(), 0755);
    mkdir(dir.file("tree/sub").c_str(), 0755);
    writeText(dir.file("tree/sub/b.txt"), "beta");
    // The link points to a file that exists, so its absence from the expected names below shows
    // that addDir leaves links out, not that it failed to read this one.
    symlink(dir.file("a.txt").c_str(), dir.file("tree/link").c_str());
    std::string zip = dir.file("out.zip");
    // Static so that the callback below can write it without a capture. The start value lies
    // outside the range of a fraction, so a callback that is never called cannot pass for a
    // finished save.
    static double lastProgress = -1;
    {
        Archive archive(zip);
        EXPECT_EQ(archive.getLastError(), "");
        EXPECT_TRUE(archive.addFile(dir.file("a.txt"), "a"));
        EXPECT_TRUE(archive.addDir(dir.file("tree"), "t"));
        // Texts of the archive's own, one of them empty (nothing of it may
        // be left behind: the sanitizer builds check for leaks).
        EXPECT_TRUE(archive.addBuffer("gamma", "g", "the text g"));
        EXPECT_TRUE(archive.addBuffer("", "e", "the text e"));
        // A failed add returns false and records its error, but the archive stays usable: two
        // errors are collected here, and the save below still succeeds with the entries that did
        // go in.
        EXPECT_FALSE(archive.addFile(dir.file("missing"), "m"));
        EXPECT_EQ(archive.getLastError(), "No such file or directory (" + dir.file("missing") + ")");
        EXPECT_FALSE(archive.addDir(dir.file("nodir"), "n"));
        EXPECT_EQ(archive.getErrors().size(), 2u);
        archive.withProgressCallback([](double f) { lastProgress = f; });
        EXPECT_TRUE(archive.save());
    }
    EXPECT_EQ(lastProgress, 1.0);
    // The archive's scope has ended by now, so everything from here on looks at the finished file
    // on disk.
    struct stat st {};
    ASSERT_EQ(stat(zip.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Folders are entries of their own with a trailing slash. The failed adds "m" and "n" leave no
    // trace, nor does "t/link".
    EXPECT_EQ(entries(zip), (std::set<std::string>{"a", "e", "g", "t/", "t/sub/", "t/sub/b.txt"}));
    EXPECT_EQ(entryText(zip, "t/sub/b.txt"), "beta");
    EXPECT_EQ(entryText(zip, "g"), "gamma");
    EXPECT_EQ(entryText(zip, "e"), "");
}

TEST(DiagnosticsArchive, OpenFailureAndDestruction) {
    TempDir dir;
    // The constructor does not throw when the file cannot be opened. It records the error with the
    // path in brackets, and the object can still be called.
    Archive bad(dir.file("no/such/folder/x.zip"));
    EXPECT_TRUE(bad.hasErrors());
    EXPECT_NE(bad.getLastError().find(" (" + dir.file("no/such/folder/x.zip") + ")"), std::string::npos);
    EXPECT_FALSE(bad.addFile("/etc/hostname", "h"));
    // With no open archive there is nothing to write, so save() reports success although
    // hasErrors() is true. A caller who wants to know about the failed open has to ask for the
    // errors.
    EXPECT_TRUE(bad.save());

    // Destroying an open archive writes it.
    writeText(dir.file("a.txt"), "alpha");
    {
        Archive archive(dir.file("written.zip"));
        archive.addFile(dir.file("a.txt"), "a");
    }
    EXPECT_EQ(entryText(dir.file("written.zip"), "a"), "alpha");

    // A source that vanishes before the save fails it; the old file stays.
    writeText(dir.file("old.zip"), "previous");
    writeText(dir.file("gone.txt"), "x");
    {
        // The file is added while it exists and removed before the scope ends, so the failure
        // arises in the write that the destructor starts. The check below expects the earlier
        // content of old.zip untouched.
        Archive archive(dir.file("old.zip"));
        archive.addFile(dir.file("gone.txt"), "g");
        unlink(dir.file("gone.txt").c_str());
    }
    auto kept = vrt::test::readFile(dir.file("old.zip"));
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "previous");

    Archive discarded(dir.file("old.zip"));
    discarded.addFile(dir.file("a.txt"), "a");
    // After discard() the additions are dropped and the destructor has nothing left to write,
    // unlike the archive above that was written just by going out of scope.
    discarded.discard();
    kept = vrt::test::readFile(dir.file("old.zip"));
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "previous");
}

// The listing includes the descriptor that opendir itself uses. The system hands out the lowest
// free number, so two listings agree when nothing was left open in between, and a leaked file
// shows up as an extra number.
std::set<std::string> openDescriptors() {
    std::set<std::string> out;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (dirent *item = readdir(dir)) out.insert(item->d_name);
        closedir(dir);
    }
    return out;
}

// A progress callback that throws (how the front ends cancel) stops the
// save part-way: the zip library is C and cannot be unwound through, so the
// throw must end its write as a cancel, leaving no source file open, no
// temporary file, and the old archive as it was once discarded.
TEST(DiagnosticsArchive, ThrowingProgressCancelsTheSave) {
    TempDir dir;
    std::string chunk(1 << 20, '\0');
    // Overwrites the zeros with varying bytes, as six files of zeros would deflate to almost
    // nothing and give the save little to write. For i = 1 the product shifted right by 13 is
    // 324027, whose low byte is 187.
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 2654435761u) >> 13);
    for (int i = 0; i < 6; ++i) writeText(dir.file("f" + std::to_string(i)), chunk);
    writeText(dir.file("old.zip"), "previous");
    static bool thrown;
    static int callsAfterThrow;
    // Statics outlive the test, so they are set again here for a run that repeats the test in one
    // process.
    thrown = false;
    callsAfterThrow = 0;
    // Taken before the archive exists and compared after its scope has ended, so any source the
    // cancelled save leaves open makes the sets differ.
    const std::set<std::string> before = openDescriptors();
    {
        Archive archive(dir.file("old.zip"));
        for (int i = 0; i < 6; ++i) ASSERT_TRUE(archive.addFile(dir.file("f" + std::to_string(i)), "f" + std::to_string(i)));
        // A call with fraction 0 passes, and the first one above 0 throws, which puts the stop
        // inside the write and not before it. Calls after that are counted and must not happen.
        archive.withProgressCallback([](double fraction) {
            if (thrown) {
                ++callsAfterThrow;
            } else if (fraction > 0) {
                thrown = true;
                throw std::runtime_error("Stopped by the test");
            }
        });
        // The exception does not leave save(): it returns false, and the text of the exception
        // becomes the last error.
        EXPECT_FALSE(archive.save());
        EXPECT_EQ(archive.getLastError(), "Stopped by the test");
        // Needed after the failed save, because destroying an archive that is still open writes
        // it, which would replace old.zip after all.
        archive.discard();
    }
    EXPECT_TRUE(thrown);
    EXPECT_EQ(callsAfterThrow, 0);
    EXPECT_EQ(openDescriptors(), before);
    auto kept = vrt::test::readFile(dir.file("old.zip"));
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "previous");
    // The full folder listing is compared, so a temporary file left beside the archive would
    // appear as an unexpected name.
    std::set<std::string> names;
    if (DIR *folder = opendir(dir.path().c_str())) {
        while (dirent *item = readdir(folder)) names.insert(item->d_name);
        closedir(folder);
    }
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "f0", "f1", "f2", "f3", "f4", "f5", "old.zip"}));
}

// A fixture installation with secrets in every place they can be.
void makeInstallation(const std::string &home, bool withSyslog, bool withMessages) {
    mkdir("/var/log/custom", 0755);
    writeText("/var/log/custom/vrt.log", "custom log\n");
    writeText("/var/log/vrt.log", "vpn log\n");
    writeText("/var/log/vrttls.log", "tls log\n");
    if (withSyslog) writeText("/var/log/syslog", "syslog text\n");
    if (withMessages) writeText("/var/log/messages", "messages text\n");
    mkdir("/etc/vrt/key", 0700);
    // The key folder must stay out as a whole: the expected entries hold neither this file nor an
    // etc-data/key/ folder.
    writeText("/etc/vrt/key/container.key", "SECRET-KEY-MATERIAL");
    mkdir("/etc/vrt/cert", 0755);
    mkdir("/etc/vrt/cert/ca", 0755);
    writeText("/etc/vrt/cert/ca/root.pem", "root cert\n");
    writeText("/etc/vrt/cfg", "<CFG><RNG>1</RNG><PROXY_PASSWORD>SECRET-SYS-PROXY</PROXY_PASSWORD></CFG>");
    writeText("/etc/vrt/settings-general.json", "{}");
    symlink("/etc/hostname", "/etc/vrt/link");
    // Saved through the class itself, so the file has the format that gather meets in use. The
    // tests expect the address to survive in the archive and the password to be emptied.
    ProxySettings proxy("");
    proxy.data.enabled = true;
    proxy.data.address = "proxy.example";
    proxy.data.auth_login = "bob";
    proxy.data.auth_password = "SECRET-PROXY-PASSWORD";
    proxy.saveConfig();
    mkdir((home + "/.vrt").c_str(), 0700);
    mkdir((home + "/.vrt/cert").c_str(), 0700);
    writeText(home + "/.vrt/cert/user.pem", "user cert\n");
    writeText(home + "/.vrt/settings.conf", "[gui]\n");
    // Covers the forms a secret element can take: plain, with an attribute, empty as <KEY_PIN/>
    // right after a filled one, and nested inside a group. The account's NAME stands among them
    // and must survive the removal.
    writeText(home + "/.vrt/cfg",
              "<CONFIG><ACCOUNTS><ACCOUNT><NAME>a</NAME><USER_PASSWORD>SECRET-USER</USER_PASSWORD>"
              "<KEY_PASSWORD enc=\"1\">SECRET-KEYPASS</KEY_PASSWORD><KEY_PIN>SECRET-PIN</KEY_PIN><KEY_PIN/>"
              "</ACCOUNT></ACCOUNTS><SAVED_PASSWORDS><P>SECRET-SAVED</P></SAVED_PASSWORDS>"
              "<SAVED_PINS><P>SECRET-SAVEDPIN</P></SAVED_PINS></CONFIG>");
}

// Runs gather over the fixed system paths, which isolated() replaces for the length of its body.
// The archives go to a TempDir outside those paths, so they can still be read once the body has
// ended.
class DiagnosticsGather : public ::testing::Test {
protected:
    void SetUp() override {
        if (!vrt::test::canIsolate()) GTEST_SKIP() << "needs root and namespaces";
        // Looked up before any isolation, because the path is needed to name the .vrt folder that
        // isolated() covers.
        home = Personals().home;
        ASSERT_FALSE(home.empty());
    }
    int isolated(const std::function<void()> &body) {
        return vrt::test::runIsolated({"/etc/vrt", "/var/log", "/var/crash", home + "/.vrt"}, body, 01777, false);
    }
    std::string home;
};

TEST_F(DiagnosticsGather, EntriesWithoutSecrets) {
    TempDir out;
    std::string zip = out.file("diag.zip");
    std::string h = home;
    EXPECT_EQ(isolated([&] {
                  makeInstallation(h, true, false);
                  mkdir("/var/crash", 0755);
                  writeText("/var/crash/dump.crash", "dump\n");
                  Archive archive(zip);
                  // The second argument asks for the crash dumps: with true the crashes/ entries
                  // are expected, with false the later test expects none.
                  EXPECT_TRUE(vrt::diagnostics::gather(archive, true));
                  // Reports each collected error as a failure of its own, so that the output names
                  // the path concerned.
                  for (const auto &e : archive.getErrors()) ADD_FAILURE() << e;
                  EXPECT_TRUE(archive.save());
              }),
              0);
    std::set<std::string> names = entries(zip);
    const std::set<std::string> expected = {
        "custom-log", "vrt-log", "vrttls-log", "configuration", "settings", "certificates/", "certificates/user.pem",
        // the per-user folders that building the user's paths makes
        "certificates/as/", "certificates/crl/", "certificates/res/", "certificates/user/",
        "etc-data/", "etc-data/cert/", "etc-data/cert/ca/", "etc-data/cert/ca/root.pem", "etc-data/cfg",
        "etc-data/settings-general.json", "etc-data/settings-proxy-vqr.json", "crashes/", "crashes/dump.crash",
        "syslog"};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(entryText(zip, "syslog"), "syslog text\n");
    std::string bytes = allBytes(zip);
    EXPECT_EQ(bytes.find("SECRET"), std::string::npos) << bytes;
    // Removing the secrets must leave the rest of the configuration readable, so an entry that was
    // simply emptied would fail here.
    EXPECT_NE(entryText(zip, "configuration").find("<NAME>a</NAME>"), std::string::npos);
    EXPECT_NE(entryText(zip, "etc-data/settings-proxy-vqr.json").find("\"auth_password\": \"\""), std::string::npos);
    EXPECT_NE(entryText(zip, "etc-data/settings-proxy-vqr.json").find("proxy.example"), std::string::npos);
}

// What the services' logs keep beside their files goes along: the older
// file, each account's own files and those of ids of no account, nothing
// else that shares the name.
TEST_F(DiagnosticsGather, EveryKeptLogFileIsCollected) {
    TempDir out;
    std::string zip = out.file("kept.zip");
    std::string h = home;
    EXPECT_EQ(isolated([&] {
                  makeInstallation(h, true, false);
                  // The last three names must be left out: "old" is no known suffix, "uidx" has no
                  // number, and "uid5.2" is not the ".1" of an older file. Each file holds its own
                  // path, which lets the content check below tell which one was stored.
                  for (const char *kept : {"/var/log/vrt.log.1", "/var/log/vrt.log.uid1000", "/var/log/vrt.log.uid1000.1",
                                           "/var/log/vrttls.log.uid65534", "/var/log/vrttls.log.others",
                                           "/var/log/vrt.log.others.1", "/var/log/vrt.log.old",
                                           "/var/log/vrt.log.uidx", "/var/log/vrt.log.uid5.2"})
                      writeText(kept, std::string(kept) + "\n");
                  // As the log servers keep them: root's alone.
                  for (const char *own : {"/var/log/vrttls.log.uid65534", "/var/log/vrttls.log.others"})
                      chmod(own, 0600);
                  // A folder and a link whose names fit the pattern exactly, so it is their kind
                  // that has to keep them out.
                  mkdir("/var/log/vrt.log.uid7", 0755);
                  symlink("/etc/hostname", "/var/log/vrt.log.uid8");
                  Archive archive(zip);
                  EXPECT_TRUE(vrt::diagnostics::gather(archive, false));
                  for (const auto &e : archive.getErrors()) ADD_FAILURE() << e;
                  EXPECT_TRUE(archive.save());
              }),
              0);
    std::set<std::string> logs;
    for (const std::string &name : entries(zip))
        if (name.find("-log") != std::string::npos) logs.insert(name);
    // The suffix after ".log" is carried over to the entry's name: /var/log/vrt.log.uid1000.1
    // becomes vrt-log.uid1000.1.
    EXPECT_EQ(logs, (std::set<std::string>{"custom-log", "vrt-log", "vrt-log.1", "vrt-log.uid1000", "vrt-log.uid1000.1",
                                           "vrt-log.others.1", "vrttls-log", "vrttls-log.others",
                                           "vrttls-log.uid65534"}));
    EXPECT_EQ(entryText(zip, "vrt-log.uid1000.1"), "/var/log/vrt.log.uid1000.1\n");
}

TEST_F(DiagnosticsGather, MissingLogIsReportedAndLogFallbacks) {
    TempDir out;
    std::string h = home, first = out.file("first.zip"), second = out.file("second.zip");
    EXPECT_EQ(isolated([&] {
                  makeInstallation(h, false, true);
                  // One missing log makes gather return false with a single error, yet it goes on
                  // with the rest, and the archive can still be saved.
                  unlink("/var/log/custom/vrt.log");
                  Archive archive(first);
                  EXPECT_FALSE(vrt::diagnostics::gather(archive, false));
                  ASSERT_EQ(archive.getErrors().size(), 1u);
                  EXPECT_EQ(archive.getErrors()[0], "No such file or directory (/var/log/custom/vrt.log)");
                  EXPECT_TRUE(archive.save());
              }),
              0);
    std::set<std::string> names = entries(first);
    EXPECT_EQ(names.count("custom-log"), 0u);
    EXPECT_EQ(names.count("crashes/"), 0u);
    // /var/log/messages takes the place of the absent syslog and is stored under the same entry
    // name.
    EXPECT_EQ(entryText(first, "syslog"), "messages text\n");

    // Neither log file (Debian's default): the journal stands in, leaves no
    // file behind and is not an error.
    EXPECT_EQ(isolated([&] {
                  makeInstallation(h, false, false);
                  Archive archive(second);
                  EXPECT_TRUE(vrt::diagnostics::gather(archive, false));
                  for (const auto &e : archive.getErrors()) ADD_FAILURE() << e;
                  EXPECT_TRUE(archive.save());
                  // Looked for after the save, since a file source has to stay in place until the
                  // archive has been written.
                  EXPECT_FALSE(Archive::exists("/tmp/vrtlog"));
              }),
              0);
    // Only the entry's presence is checked, as the journal's text depends on the machine.
    EXPECT_EQ(entries(second).count("syslog"), 1u);
}

TEST(DiagnosticsJournal, WritesToTheGivenPath) {
    TempDir dir;
    EXPECT_TRUE(vrt::diagnostics::save_journal(dir.file("journal")));
    EXPECT_TRUE(Archive::exists(dir.file("journal")));
    struct stat st {};
    ASSERT_EQ(stat(dir.file("journal").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(vrt::diagnostics::save_journal(dir.file("no/such/journal")));
    // A planted link is not followed.
    symlink(dir.file("target").c_str(), dir.file("link").c_str());
    EXPECT_FALSE(vrt::diagnostics::save_journal(dir.file("link")));
    EXPECT_FALSE(Archive::exists(dir.file("target")));
}

} // namespace

// Opening a FIFO for reading normally waits for a writer, and none comes here. The FIFO must
// therefore be turned down with an error, while the other entries are still gathered and saved.
TEST_F(DiagnosticsGather, AFifoWhereTheConfigurationShouldBeIsAnErrorNotAHang) {
    TempDir out;
    std::string zip = out.file("fifo.zip");
    std::string h = home;
    EXPECT_EQ(isolated([&] {
                  makeInstallation(h, true, false);
                  const std::string cfg = h + "/.vrt/cfg";
                  unlink(cfg.c_str());
                  // A failing ASSERT leaves just the lambda, not the whole test, so the checks
                  // after isolated() run in any case.
                  ASSERT_EQ(mkfifo(cfg.c_str(), 0600), 0);
                  Archive archive(zip);
                  EXPECT_FALSE(vrt::diagnostics::gather(archive, false));
                  ASSERT_EQ(archive.getErrors().size(), 1u);
                  EXPECT_EQ(archive.getErrors()[0], "Invalid argument (" + cfg + ")");
                  EXPECT_TRUE(archive.save());
              }),
              0);
    EXPECT_EQ(entries(zip).count("configuration"), 0u);
}

} // namespace diagnostics_archive_test
