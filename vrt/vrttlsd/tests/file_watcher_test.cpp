// The inotify watcher: which changes run which callback, events that arrive
// together handed out one per wait, a file replaced by rename, refused
// paths, and a cancelled wait.
#include "Coro/CoroPool.h"
#include "Coro/FileWatcher.h"
#include "log_capture.h"
#include "net_util.h"
#include "run_main.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace file_watcher_test {

namespace {

using testing_coro::runMain;

// Creates the file when it is absent and adds the text with a single write, which the tests below
// count as one event. A failed ASSERT_GE leaves only this helper, not the calling test.
void append(const std::string &path, const std::string &text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
}

// Runs `watcher.wait()` in a child and tells whether it returned before the
// given time; a wait still pending then is cancelled.
bool waitsWithin(FileWatcher &watcher, std::chrono::milliseconds limit)
{
    // Set only after wait() returns normally; a cancelled wait throws past the assignment, so it
    // stays false.
    bool returned = false;
    coro::CoroPool pool;
    pool.exec([&] {
        watcher.wait();
        returned = true;
    });
    testing_net::waitUntil([&] { return returned; }, limit);
    pool.cancelAll();
    // The child uses the watcher and the local flag by reference, so it must have ended before
    // this function returns.
    pool.waitAll();
    return returned;
}

TEST(FileWatcher, ModifyingAWatchedFileRunsItsCallbackOnce)
{
    vrt::test::TempDir dir;
    const std::string path = dir.file("settings.json");
    // The file exists before it is watched, so its creation does not count as an event.
    append(path, "{}");
    runMain([&] {
        testing_log::CaptureScope log;
        FileWatcher watcher;
        int first = 0, second = 0;
        watcher.addPath(path, [&] { ++first; });
        // The same file again: the first callback stays.
        watcher.addPath(path, [&] { ++second; });
        EXPECT_TRUE(log.has(7, "\"" + path + "\" OK"));
        append(path, "\n");
        watcher.wait();
        EXPECT_EQ(first, 1);
        EXPECT_EQ(second, 0);
        // A second event, or a second callback for the same write, would let this wait return
        // within the 30 ms.
        EXPECT_FALSE(waitsWithin(watcher, std::chrono::milliseconds(30)));
    });
}

TEST(FileWatcher, AMissingPathIsLoggedAndLeftOut)
{
    vrt::test::TempDir dir;
    const std::string path = dir.file("absent.pid");
    runMain([&] {
        testing_log::CaptureScope log;
        FileWatcher watcher;
        // A path that cannot be watched is reported through the log at level 3, not by an
        // exception, so the caller can go on adding others.
        EXPECT_NO_THROW(watcher.addPath(path, [] {}));
        EXPECT_TRUE(log.has(3, "addPath:"));
        EXPECT_TRUE(log.has(3, "\"" + path + "\" FAILED"));
    });
}

TEST(FileWatcher, EventsReadTogetherAreHandedOutOnePerWait)
{
    vrt::test::TempDir dir;
    const std::string a = dir.file("a"), b = dir.file("b");
    append(a, "a");
    append(b, "b");
    runMain([&] {
        FileWatcher watcher;
        std::string order;
        watcher.addPath(a, [&] { order += 'a'; });
        watcher.addPath(b, [&] { order += 'b'; });
        // Both events are queued before the first read.
        append(a, "1");
        append(b, "2");
        // This wait runs the callback of the first event only. The second event is kept and the
        // next wait delivers it, so the order string grows by one letter per wait, in the order of
        // the writes.
        watcher.wait();
        EXPECT_EQ(order, "a");
        watcher.wait();
        EXPECT_EQ(order, "ab");
        EXPECT_FALSE(waitsWithin(watcher, std::chrono::milliseconds(30)));
    });
}

TEST(FileWatcher, DeletionsOfTheFileAndInAFolder)
{
    vrt::test::TempDir dir;
    const std::string file = dir.file("vpn.pid");
    const std::string folder = dir.file("run");
    const std::string inner = folder + "/marker";
    append(file, "1");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // Made before the folder is watched, so only its removal below reaches folderEvents.
    append(inner, "x");
    runMain([&] {
        FileWatcher watcher;
        int fileEvents = 0, folderEvents = 0;
        watcher.addPath(file, [&] { ++fileEvents; });
        watcher.addPath(folder, [&] { ++folderEvents; });
        ASSERT_EQ(::unlink(file.c_str()), 0);
        // IN_DELETE_SELF, then IN_IGNORED: the watch is gone.
        watcher.wait();
        watcher.wait();
        // The callback runs for both events, so one deletion counts twice.
        EXPECT_EQ(fileEvents, 2);
        ASSERT_EQ(::unlink(inner.c_str()), 0);
        watcher.wait();
        // The folder itself stays, so removing a file in it gives one event and leaves the watch
        // in place.
        EXPECT_EQ(folderEvents, 1);
        EXPECT_FALSE(waitsWithin(watcher, std::chrono::milliseconds(30)));
    });
}

TEST(FileWatcher, AFileReplacedByRenameEndsItsWatchUntilAddedAgain)
{
    vrt::test::TempDir dir;
    const std::string path = dir.file("settings-tlsUser.json");
    const std::string temp = dir.file("settings-tlsUser.json.tmp");
    append(path, "{}");
    runMain([&] {
        FileWatcher watcher;
        int oldFile = 0, newFile = 0;
        watcher.addPath(path, [&] { ++oldFile; });
        append(temp, "{\"a\":1}");
        // The watch belongs to the old file, not to its name. The rename takes away that file's
        // last link, so its watch ends with two callbacks, as after a deletion.
        ASSERT_EQ(std::rename(temp.c_str(), path.c_str()), 0);
        watcher.wait();
        watcher.wait();
        EXPECT_EQ(oldFile, 2);
        // The new file under the old name is not watched yet.
        append(path, " ");
        EXPECT_FALSE(waitsWithin(watcher, std::chrono::milliseconds(30)));
        // Accepted with the new callback because the old watch has ended; while a watch is live,
        // adding its path again keeps the first callback.
        watcher.addPath(path, [&] { ++newFile; });
        append(path, " ");
        watcher.wait();
        EXPECT_EQ(newFile, 1);
        EXPECT_EQ(oldFile, 2);
    });
}

TEST(FileWatcher, CancellingAWaitEndsItWithCancelError)
{
    vrt::test::TempDir dir;
    const std::string path = dir.file("f");
    append(path, "x");
    runMain([&] {
        FileWatcher watcher;
        watcher.addPath(path, [] {});
        bool cancelled = false;
        coro::CoroPool pool;
        pool.exec([&] {
            try {
                watcher.wait();
            } catch (const coro::CancelError &) {
                cancelled = true;
                // Passed on after it is noted, so the child still ends as a cancelled one.
                throw;
            }
        });
        // Gives the child time to be blocked inside wait(), so that the cancellation meets a
        // pending read.
        testing_net::sleepFor(std::chrono::milliseconds(10));
        pool.cancelAll();
        pool.waitAll();
        EXPECT_TRUE(cancelled);
        // The watcher still works after the aborted read.
        append(path, "y");
        // The check here is that wait() returns at all; the callback is empty and nothing is
        // counted.
        watcher.wait();
    });
}

} // namespace

} // namespace file_watcher_test
