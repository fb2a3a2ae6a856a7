// The installation checks on their real paths, as root in a private mount
// namespace with fresh folders over /etc/vrt, /boot and /opt: reference
// lists computed and checked, the result codes with their log lines and
// result list, damaged or missing reference lists, links under /boot, the
// lock between two checks, and the check of a distribution folder.
#include "integrity/installation.h"
#include "integrity/storage.h"
#include "log_capture.h"
#include "settings_test_util.h"
#include "test_util.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace integrity_install_test {

using vrt::integrity::Component;
using vrt::integrity::Container;
using vrt::integrity::Control;
using vrt::integrity::DistControl;
using vrt::integrity::State;
using vrt::integrity::XmlStorage;
using vrt::integrity::check;
using vrt::integrity::compute;
using vrt::integrity::create_computer;
using vrt::integrity::invalid;
using vrt::integrity::kBothFailed;
using vrt::integrity::kClientFilesFailed;
using vrt::integrity::kSystemFilesFailed;
using vrt::integrity::list_system_files;
using vrt::integrity::missing;
using vrt::integrity::trusted;
using vrt::test::TempDir;
using vrt::test::readText;
using vrt::test::writeText;

namespace {

// This is the syslog facility local1, 17 shifted left by 3, which leaves the low three bits to the
// severity: an info line has priority 6 | 136 = 142 and a critical one 2 | 136 = 138.
constexpr int kLocal1 = 136;

// Makes each prefix that ends before a slash, then the whole path: "/opt/vrt/bin" gives /opt,
// /opt/vrt and /opt/vrt/bin. Starting at 1 skips the leading slash. The result of mkdir is ignored
// because prefixes that already exist fail with EEXIST.
void makeDirs(const std::string &path)
{
    for (size_t i = 1; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '/')
            ::mkdir(path.substr(0, i).c_str(), 0755);
}

// The path must contain a slash. Without one rfind returns npos, and the file's own name would be
// made as a folder.
void put(const std::string &path, const std::string &text)
{
    makeDirs(path.substr(0, path.rfind('/')));
    writeText(path, text);
}

// An installation: client files with their reference list, system files
// under /boot and the ones named in filelist.current.
void install()
{
    put("/opt/vrt/bin/vrtd", std::string(5000, 'd'));
    put("/opt/vrt/lib/libvrtcore.so", std::string(3000, 'c'));
    Container client("client");
    client.addList({"/opt/vrt/bin/vrtd", "/opt/vrt/lib/libvrtcore.so"});
    // The checksums must be computed before the container goes into the stored list. A failed
    // ASSERT here only leaves install(), not the test body that called it.
    ASSERT_TRUE(compute(client));
    XmlStorage orig;
    orig.add(client).store("/etc/vrt/.orig.csum");
    ASSERT_TRUE(orig.good());

    // Of the files from here on, six belong to the system list: defconfig, libstorage.ini,
    // vmlinuz-6.1, grub.cfg, shimx64.efi and extra.conf. The grubenv file is there to be left out.
    // With the two client files that makes the eight records expected in later tests.
    put("/etc/vrt/defconfig", "<cfg/>");
    put("/opt/halderin/storage/etc/libstorage.ini", "[x]\n");
    put("/boot/vmlinuz-6.1", std::string(4000, 'k'));
    put("/boot/grub/grub.cfg", "menuentry");
    put("/boot/grub/grubenv", "changes at every boot");
    put("/boot/efi/EFI/debian/shimx64.efi", "shim");
    put("/etc/vrt/extra.conf", "extra");
    put("/etc/vrt/filelist.current", "/etc/vrt/extra.conf\n");
}

// The target is shared with the logger, so a test can go on reading its records while checks run.
// Tests look at the last record, since earlier steps may have logged lines of their own.
std::shared_ptr<vrt::test::CaptureTarget> capture()
{
    auto target = std::make_shared<vrt::test::CaptureTarget>("integrity");
    vrt::log::add_target(target);
    return target;
}

// Parsing throws on malformed text, so a half-written result list ends the test with an error
// instead of passing as a short list.
nlohmann::json resultList() { return nlohmann::json::parse(readText("/etc/vrt/filelist.json")); }

// The fallback "absent" means that no record names the path. It differs from the state "missing",
// which a record carries when its file could not be found.
std::string stateOf(const nlohmann::json &list, const std::string &path)
{
    for (const auto &r : list.at("components"))
        if (r.at("filepath") == path)
            return r.at("state");
    return "absent";
}

class IntegrityInstall : public ::testing::Test {
protected:
    // A skip in SetUp keeps the test body from running, so nothing below touches the real
    // /etc/vrt, /boot or /opt when isolation is not available.
    void SetUp() override
    {
        if (!vrt::test::canIsolate())
            GTEST_SKIP() << "needs root and mount namespaces";
    }
    // Each test body goes through here, because install() writes to fixed absolute paths. The
    // three folders are the ones those paths lie in; a body that writes elsewhere would reach the
    // real system.
    static void run(const std::function<void()> &body)
    {
        ASSERT_EQ(vrt::test::runIsolated({"/etc/vrt", "/boot", "/opt"}, body, 0755), 0);
    }
};

TEST_F(IntegrityInstall, SystemFileSet)
{
    run([] {
        install();
        // The empty line must give no entry, while the path of a file that does not exist must
        // stay in the set, so that later steps can report it.
        put("/etc/vrt/filelist.current", "/etc/vrt/extra.conf\n\n/etc/vrt/gone\n");
        // The link's target is itself a listed file. Were links taken, /boot/vmlinuz would turn up
        // as an extra entry near the front of the list.
        ASSERT_EQ(::symlink("/boot/vmlinuz-6.1", "/boot/vmlinuz"), 0);
        Container set;
        list_system_files(set);
        std::vector<std::string> paths;
        for (const Component &c : set.components)
            paths.push_back(c.filepath());
        // The order goes by path length: 13 for /etc/vrt/gone, 17 for the kernel, 18 for
        // defconfig. The two paths of 19 characters are expected in alphabetical order, /boot
        // before /etc.
        EXPECT_EQ(paths, (std::vector<std::string>{"/etc/vrt/gone", "/boot/vmlinuz-6.1", "/etc/vrt/defconfig",
                                                   "/boot/grub/grub.cfg", "/etc/vrt/extra.conf",
                                                   "/boot/efi/EFI/debian/shimx64.efi",
                                                   "/opt/halderin/storage/etc/libstorage.ini"}))
            << "no grubenv, no link; shortest first";
    });
}

TEST_F(IntegrityInstall, ComputeThenCheckAndABootFileChanged)
{
    run([] {
        install();
        auto log = capture();
        // Called without a container, compute() writes the system reference list. The client list
        // from install() stays as it is, which the last step of this test depends on.
        ASSERT_TRUE(compute());
        EXPECT_EQ(check(), 0);
        ASSERT_FALSE(log->records().empty());
        EXPECT_EQ(log->records().back().priority, 6 | kLocal1);
        EXPECT_EQ(log->records().back().text, "Integrity check successful");

        struct stat st {};
        ASSERT_EQ(stat("/etc/vrt/filelist.json", &st), 0);
        // The mask 07777 takes in the setuid, setgid and sticky bits too, so the comparison also
        // shows that none of them is set.
        EXPECT_EQ(st.st_mode & 07777, 0744u);
        auto list = resultList();
        ASSERT_EQ(list.at("components").size(), 2u + 6u);
        EXPECT_FALSE(list.contains("summary"));
        for (const auto &r : list.at("components")) {
            EXPECT_EQ(r.at("state"), "trusted") << r;
            // Searching backwards from position 0 can only match at the start, so this is a prefix
            // test. Client files carry type 0 and system files type 1.
            const bool isClient = r.at("filepath").get<std::string>().rfind("/opt/vrt/", 0) == 0;
            EXPECT_EQ(r.at("filetype"), isClient ? 0 : 1) << r;
        }

        // The system list's order: shimx64.efi (33) comes before
        // libstorage.ini (40), the last one.
        std::string shim = readText("/boot/efi/EFI/debian/shimx64.efi");
        // Flipping one bit turns the leading 's' into 'r' and keeps the length, so the change can
        // be noticed by the checksum but not by the size.
        shim[0] ^= 1;
        writeText("/boot/efi/EFI/debian/shimx64.efi", shim);
        EXPECT_EQ(check(), kSystemFilesFailed);
        EXPECT_EQ(log->records().back().priority, 2 | kLocal1);
        EXPECT_EQ(log->records().back().text,
                  "Error: System files integrity check failed! [/boot/efi/EFI/debian/shimx64.efi]");
        list = resultList();
        EXPECT_EQ(stateOf(list, "/boot/efi/EFI/debian/shimx64.efi"), "invalid");
        // The check of the system part stops at its first failure, so an entry after the changed
        // file keeps the state "unknown", while the kernel, which comes earlier, was already found
        // trusted.
        EXPECT_EQ(stateOf(list, "/opt/halderin/storage/etc/libstorage.ini"), "unknown");
        EXPECT_EQ(stateOf(list, "/boot/vmlinuz-6.1"), "trusted");

        // A client file too: both parts failed, both named.
        writeText("/opt/vrt/bin/vrtd", "patched");
        // A failed client part does not stop the system part from being checked. The message names
        // the client file first, then the system file, parted by a semicolon.
        EXPECT_EQ(check(), kBothFailed);
        EXPECT_EQ(log->records().back().text, "Error: Failed to perform the integrity check [/opt/vrt/bin/vrtd; "
                                              "/boot/efi/EFI/debian/shimx64.efi]");

        // Recomputing repairs the system part only.
        ASSERT_TRUE(compute());
        // The changed shim is now part of the new reference list and passes. The client list was
        // not rewritten, so the patched vrtd still fails against it.
        EXPECT_EQ(check(), kClientFilesFailed);
        EXPECT_EQ(log->records().back().text,
                  "Error: Integrity failed. Contact your security administrator [/opt/vrt/bin/vrtd]");
    });
}

TEST_F(IntegrityInstall, MissingOrDamagedReferenceListsFail)
{
    run([] {
        install();
        auto log = capture();
        ASSERT_TRUE(compute());
        // The list is moved aside, not deleted, because the same content is put back below for the
        // system list cases.
        ASSERT_EQ(::rename("/etc/vrt/.orig.csum", "/etc/vrt/orig.saved"), 0);
        EXPECT_EQ(check(), kClientFilesFailed) << "no client list is no trusted client";
        EXPECT_EQ(log->records().back().text,
                  "Error: Integrity failed. Contact your security administrator [/etc/vrt/.orig.csum]");
        auto list = resultList();
        // The reference list gets a record of its own in the result list, so a reader can tell a
        // lost list from a failed client file.
        EXPECT_EQ(stateOf(list, "/etc/vrt/.orig.csum"), "missing");

        ASSERT_EQ(::rename("/etc/vrt/orig.saved", "/etc/vrt/.orig.csum"), 0);
        // The text is saved before the file is removed, so that half of it can be written back
        // later as the damaged list.
        const std::string system = readText("/etc/vrt/.system.csum");
        ASSERT_EQ(::unlink("/etc/vrt/.system.csum"), 0);
        EXPECT_EQ(check(), kSystemFilesFailed);
        EXPECT_EQ(log->records().back().text, "Error: System files integrity check failed! [/etc/vrt/.system.csum]");

        // A list cut short is damaged, not shorter.
        writeText("/etc/vrt/.system.csum", system.substr(0, system.size() / 2));
        EXPECT_EQ(check(), kSystemFilesFailed);
        // A list that exists but cannot be read in full is "invalid"; one that is not there at all
        // is "missing". The return code is the same for both.
        EXPECT_EQ(stateOf(resultList(), "/etc/vrt/.system.csum"), "invalid");

        ASSERT_EQ(::unlink("/etc/vrt/.orig.csum"), 0);
        // The system list is still the half written above, so removing the client list makes both
        // parts fail, each for a different reason.
        EXPECT_EQ(check(), kBothFailed);
    });
}

TEST_F(IntegrityInstall, ComputeFailsOnAnUnreadableFileAndKeepsTheOldList)
{
    run([] {
        install();
        ASSERT_TRUE(compute());
        const std::string before = readText("/etc/vrt/.system.csum");
        // The closing total shows that a complete list was written, so the comparison further down
        // does not pass on two empty texts.
        EXPECT_NE(before.find("<total>"), std::string::npos);
        ASSERT_EQ(::unlink("/etc/vrt/defconfig"), 0);
        // The new boot file would add an entry to a fresh list. Unchanged text after the failed
        // compute() therefore shows that the old list was not rewritten.
        writeText("/boot/new", "new");
        EXPECT_FALSE(compute());
        EXPECT_EQ(readText("/etc/vrt/.system.csum"), before);

        // A line of filelist.current naming a missing file.
        put("/etc/vrt/defconfig", "<cfg/>");
        EXPECT_EQ(check(), 0) << "the old list still holds; /boot/new is not in it";
        // With defconfig back in place, the missing file named here is the one thing left that can
        // make compute() fail.
        put("/etc/vrt/filelist.current", "/etc/vrt/gone\n");
        EXPECT_FALSE(compute());
    });
}

TEST_F(IntegrityInstall, ALinkUnderBootIsReportedNotFollowed)
{
    run([] {
        install();
        ASSERT_TRUE(compute());
        // The same content behind a link: the link is not followed.
        put("/opt/copy", readText("/boot/grub/grub.cfg"));
        ASSERT_EQ(::unlink("/boot/grub/grub.cfg"), 0);
        // Following the link would give the same checksum and a trusted file. The expected failure
        // thus comes from the link itself, and the entry is reported as missing.
        ASSERT_EQ(::symlink("/opt/copy", "/boot/grub/grub.cfg"), 0);
        auto log = capture();
        EXPECT_EQ(check(), kSystemFilesFailed);
        EXPECT_EQ(log->records().back().text, "Error: System files integrity check failed! [/boot/grub/grub.cfg]");
        EXPECT_EQ(stateOf(resultList(), "/boot/grub/grub.cfg"), "missing");
    });
}

TEST_F(IntegrityInstall, TwoChecksDoNotInterleave)
{
    run([] {
        install();
        ASSERT_TRUE(compute());
        // A check waits while another holds the result list's lock.
        const int held = ::open("/etc/vrt/filelist.json.lock", O_RDWR | O_CREAT, 0600);
        ASSERT_GE(held, 0);
        // An flock belongs to the open file description, so a lock taken here also blocks a check
        // in another thread of this process that opens the lock file for itself.
        ASSERT_EQ(flock(held, LOCK_EX), 0);
        // The value -1 stands for a check that has not returned yet.
        std::atomic<int> code{-1};
        std::thread second([&] { code = check(); });
        // The pause can only make the test less strict: a thread that starts late leaves the code
        // at -1 as well, so a slow machine causes no false failure.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(code.load(), -1);
        // The file is absent at this point because compute() does not write the result list; a
        // check does.
        EXPECT_NE(::access("/etc/vrt/filelist.json", F_OK), 0) << "nothing written while the lock is held";
        ::close(held);
        // Closing the descriptor released the lock, so the waiting check can go on and the join
        // ends.
        second.join();
        EXPECT_EQ(code.load(), 0);

        // Concurrent runs all finish with one whole result list.
        std::vector<std::thread> runs;
        std::atomic<int> failures{0};
        // The comparison adds 0 or 1 to the atomic counter, so it counts failed runs and does not
        // sum their result codes.
        for (int i = 0; i < 4; ++i)
            runs.emplace_back([&] { failures += check() != 0; });
        for (auto &t : runs)
            t.join();
        EXPECT_EQ(failures.load(), 0);
        // Eight records are one whole list, two client and six system files. Appended output from
        // several runs would give more or would not parse.
        EXPECT_EQ(resultList().at("components").size(), 8u);
    });
}

// Another account (nobody) locks what it can open in the result list's
// folder, the folder itself included, and keeps it: the service's check
// still runs to its end, and the lock file stays closed to that account.
TEST_F(IntegrityInstall, AnotherAccountCannotHoldTheCheck)
{
    if (::access("/usr/bin/setpriv", X_OK) != 0 || ::access("/usr/bin/flock", X_OK) != 0)
        GTEST_SKIP() << "setpriv or flock is not installed";
    run([] {
        install();
        ASSERT_TRUE(compute());
        // The command runs with user and group 65534, and root's supplementary groups are dropped,
        // since a group left over could still open files for it.
        const std::vector<std::string> asNobody{"setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups"};
        auto nobody = [&](std::vector<std::string> argv) {
            argv.insert(argv.begin(), asNobody.begin(), asNobody.end());
            return argv;
        };
        // The lock is held by flock itself (-o: not by its command), which
        // the end of `holder` ends.
        vrt::test::TempDir scratch;
        // The shell prints "held" only after flock has the lock on the folder, so waiting for that
        // word ensures the check starts against a lock already taken.
        auto holder = std::make_unique<vrt::test::BackgroundProcess>(
            nobody({"flock", "-x", "-o", "/etc/vrt", "sh", "-c", "echo held; exec sleep 60"}), scratch.file("holder.out"));
        ASSERT_TRUE(holder->waitForOutput("held", 30)) << holder->output();
        std::atomic<int> code{-1};
        std::thread checking([&] { code = check(); });
        // The loop waits at most 1000 times 10 ms, about ten seconds. That is well under the 60
        // seconds the lock is held, so a check that finishes here did so despite the lock.
        for (int i = 0; i < 1000 && code.load() == -1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The code is read before the holder ends. Afterwards a blocked check could finish too,
        // and the wait would go unnoticed. Ending the holder before the join keeps a blocked
        // thread from hanging the test.
        const int seen = code.load();
        holder.reset();
        checking.join();
        EXPECT_EQ(seen, 0) << "the check waited for another account's lock";

        // The check's own lock is closed to that account.
        struct stat st {};
        ASSERT_EQ(::stat("/etc/vrt/filelist.json.lock", &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // No check is running now, so the lock is free. With -n a taken lock would also give a
        // failure, but here it comes from not being able to open the file.
        EXPECT_NE(vrt::test::runCommand(nobody({"flock", "-n", "/etc/vrt/filelist.json.lock", "true"})).status, 0);
    });
}

TEST_F(IntegrityInstall, PrintLogsANoticeLine)
{
    run([] {
        auto log = capture();
        Component c("/boot/x");
        c.state = invalid;
        // The name print has no using declaration; it is found through the namespace of its
        // Component argument.
        print(c);
        ASSERT_FALSE(log->records().empty());
        // The low three bits hold the severity, and 5 is notice. The checksum was not computed, so
        // the line shows it as 64 zeros.
        EXPECT_EQ(log->records().back().priority & 7, 5);
        EXPECT_EQ(log->records().back().text, "Check " + std::string(64, '0') + " [invalid] : /boot/x");
    });
}

// A distribution folder: lists in nested subfolders, each naming the files
// beside it; one file missing, one extra (not listed), one changed.
TEST(IntegrityDistControl, NestedListsWithMissingExtraAndChangedFiles)
{
    TempDir dir;
    const std::string d = dir.path();
    makeDirs(d + "/pkg/lib/x86_64");
    // Writes the named files, computes their checksums and stores list.csum beside them. Files
    // added to the folder later are not listed, and files removed later stay listed.
    auto listFiles = [](const std::string &folder, const std::vector<std::string> &names) {
        Container c("dist");
        std::list<std::string> paths;
        for (const auto &n : names) {
            writeText(folder + "/" + n, "content of " + n);
            paths.push_back(folder + "/" + n);
        }
        c.addList(paths);
        Control independent(create_computer(), Control::Options{true, 1024});
        ASSERT_TRUE(independent.compute(c));
        XmlStorage list;
        list.add(c).store(folder + "/list.csum");
    };
    listFiles(d + "/pkg", {"install.sh", "README"});
    listFiles(d + "/pkg/lib/x86_64", {"libvrtcore.so", "libhlcrypt.so", "libgone.so"});
    writeText(d + "/pkg/extra.bin", "not listed");
    ::unlink((d + "/pkg/lib/x86_64/libgone.so").c_str());

    DistControl dist;
    std::map<std::string, State> seen;
    // The callback must be set before check() runs. Keying the map by path gives one entry for
    // each listed file and one for the summary.
    dist.control.withCheckCallback([&](const Component &c) { seen[c.filepath()] = c.state; });
    dist.search.inDirectory(d);
    EXPECT_FALSE(dist.check());
    // The size is tested before the lookups below, because operator[] would insert an entry for a
    // path that was not seen. For the same reason the unlisted file is looked up with count().
    EXPECT_EQ(seen.size(), 5u + 1u) << "five listed files and the summary";
    EXPECT_EQ(seen[d + "/pkg/lib/x86_64/libgone.so"], missing);
    EXPECT_EQ(seen[d + "/pkg/lib/x86_64/libvrtcore.so"], trusted) << "checked after a failure: independent";
    EXPECT_EQ(seen[d + "/pkg/README"], trusted);
    EXPECT_EQ(seen.count(d + "/pkg/extra.bin"), 0u);

    writeText(d + "/pkg/lib/x86_64/libgone.so", "content of libgone.so");
    // Each check gets a new DistControl, so lists found by an earlier search do not add up. The
    // unlisted extra.bin is still in the folder and does not make the check fail.
    DistControl again;
    again.search.inDirectory(d);
    Container all;
    EXPECT_TRUE(again.check(all));
    EXPECT_EQ(all.components.size(), 5u);

    writeText(d + "/pkg/README", "changed");
    DistControl changed;
    changed.search.inDirectory(d);
    Container after;
    EXPECT_FALSE(changed.check(after));
    EXPECT_EQ(after.getBrokenFiles(), std::list<std::string>{d + "/pkg/README"});

    // A damaged list fails the check even when every file it still names
    // passes; a folder without lists checks nothing and fails.
    writeText(d + "/pkg/README", "content of README");
    const std::string cut = readText(d + "/pkg/list.csum");
    // The list ends in "</total></sum>", 14 characters, so cutting 20 also takes the last six
    // digits of the total. The records of the files stay in the text, but it is no longer
    // well-formed XML.
    writeText(d + "/pkg/list.csum", cut.substr(0, cut.size() - 20));
    DistControl damaged;
    damaged.search.inDirectory(d);
    EXPECT_FALSE(damaged.check());

    TempDir empty;
    DistControl nothing;
    nothing.search.inDirectory(empty.path());
    EXPECT_FALSE(nothing.check());
}

} // namespace

} // namespace integrity_install_test
