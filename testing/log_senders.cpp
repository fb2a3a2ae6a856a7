#include "log_senders.h"

#include "datagram_peer.h"
#include "ipc/unix_socket.h"
#include "log/targets.h"
#include "sandbox.h"
#include "test_util.h"
#include "vrtcore_settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace vrt::test {

namespace {

off_t sizeOf(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

bool holds(const std::string &path, const std::string &text)
{
    return readText(path).find(text) != std::string::npos;
}

} // namespace

std::vector<std::string> logRecordDatagrams(int32_t priority, const std::string &text, const std::string &header)
{
    auto int32 = [](int32_t v) { return std::string(reinterpret_cast<const char *>(&v), sizeof v); };
    return {int32(priority), int32(static_cast<int32_t>(text.size())), text,
            int32(static_cast<int32_t>(header.size())), header};
}

bool sendLogRecordsAs(const std::vector<uid_t> &ids, const std::string &name, const std::string &text, int count)
{
    const std::vector<std::string> record = logRecordDatagrams(6 | 128, text);
    for (const uid_t id : ids) {
        const int status = runOnThreadAs(id, id, [&] {
            UnixSocket socket("");
            for (int i = 0; i < count; ++i)
                for (const std::string &datagram : record)
                    if (socket.sendBytes(reinterpret_cast<const unsigned char *>(datagram.data()), datagram.size(),
                                         name) != static_cast<int>(datagram.size()))
                        return 1;
            return 0;
        });
        if (status != 0)
            return false;
    }
    return true;
}

std::string keptBeside(const std::string &path)
{
    std::string all;
    for (const std::string &suffix : vrt::log::targets::keptSuffixes(path))
        if (suffix != ".1")
            all += suffix + " (" + std::to_string(sizeOf(path + suffix)) + ") ";
    return all;
}

off_t bytesKeptBeside(const std::string &path)
{
    off_t total = 0;
    for (const std::string &suffix : vrt::log::targets::keptSuffixes(path))
        if (suffix != ".1")
            total += sizeOf(path + suffix);
    return total;
}

std::string subordinateIds()
{
    return "worker:100000:65536\nnobody:" + std::to_string(kSubordinateFirst) + ":65536\n";
}

void floodFromSubordinateIds(const std::string &logFile, const std::string &logSocket,
                             const std::function<void(const std::string &text)> &sendGuiRecord)
{
    const std::string guis = vrt::log::targets::userFilePath(logFile, kGuiAccount);
    const std::string nobodys = vrt::log::targets::userFilePath(logFile, kSubordinateOwner);
    const auto rootSends = [&](const std::string &text) {
        UnixSocket root("");
        for (const std::string &datagram : logRecordDatagrams(6 | 128, text))
            ASSERT_EQ(root.sendBytes(reinterpret_cast<const unsigned char *>(datagram.data()), datagram.size(),
                                     logSocket),
                      static_cast<int>(datagram.size()));
    };

    // More ids than a table of budgets per id held, one record each.
    std::vector<uid_t> ids;
    for (uid_t id = 0; id < 4500; ++id)
        ids.push_back(kSubordinateFirst + id);
    ASSERT_TRUE(sendLogRecordsAs(ids, logSocket, "one of many ids"));
    sendGuiRecord("the GUI user's record after many ids");
    rootSends("root's record after many ids");
    EXPECT_TRUE(waitForFileText(guis, "the GUI user's record after many ids", 30))
        << keptBeside(logFile).substr(0, 2000);
    EXPECT_TRUE(waitForFileText(logFile, "root's record after many ids", 30)) << readText(logFile);
    // What nobody's budget dropped, summed up where the service's own
    // records are: once the drops pause for a second, and at the latest a
    // minute after the first. The budget refills as time passes, so a
    // service that takes the records in more slowly than it refills (a
    // loaded machine, a sanitizer's build) keeps them all and drops none:
    // then there is nothing to sum up.
    size_t kept = 0;
    for (const std::string &suffix : vrt::log::targets::keptSuffixes(logFile)) {
        const std::string text = readText(logFile + suffix);
        for (size_t at = 0; (at = text.find("one of many ids", at)) != std::string::npos; ++at)
            ++kept;
    }
    if (kept < ids.size()) {
        EXPECT_TRUE(waitForFileText(logFile, "account nobody (uid 65534): ", 90)) << readText(logFile);
    } else {
        std::printf("The service took in all %zu records of the many ids: none dropped\n", kept);
    }
    EXPECT_FALSE(holds(logFile, "one of many ids"));

    // A burst of its own budget's worth from each of several ids: one
    // account's bound holds them all.
    ids.clear();
    for (uid_t id = 0; id < 12; ++id)
        ids.push_back(kSubordinateFirst + 5000 + id * 1000);
    const std::string burst = "burst " + std::string(1000, 'x');
    const int perId = static_cast<int>(settings::kLogServerByteBurst / burst.size()) + 100;
    ASSERT_TRUE(sendLogRecordsAs(ids, logSocket, burst, perId));
    sendGuiRecord("the GUI user's record after the bursts");
    rootSends("root's record after the bursts");
    EXPECT_TRUE(waitForFileText(guis, "the GUI user's record after the bursts", 60))
        << keptBeside(logFile).substr(0, 2000);
    // The server takes its datagrams in turn: root's last one in the file
    // means all of the bursts were taken before.
    EXPECT_TRUE(waitForFileText(logFile, "root's record after the bursts", 60)) << readText(logFile);
    EXPECT_LE(bytesKeptBeside(logFile), static_cast<off_t>(2 * settings::kLogUserFileMaxBytes) + sizeOf(guis) + 2048)
        << keptBeside(logFile).substr(0, 2000);
    size_t elsewhere = 0;
    for (const std::string &suffix : vrt::log::targets::keptSuffixes(logFile))
        elsewhere += suffix != ".1" && suffix != ".uid65534" && suffix != ".uid65534.1" && suffix != ".uid1000";
    EXPECT_EQ(elsewhere, 0u) << keptBeside(logFile).substr(0, 2000);
    EXPECT_FALSE(holds(logFile, "burst "));

    // Each account's file is root's; its account reads it, the other not.
    for (const std::string &path : {guis, nobodys}) {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) {
            ADD_FAILURE() << "no " << path;
            continue;
        }
        EXPECT_EQ(st.st_uid, 0u) << path;
        EXPECT_EQ(st.st_mode & 07, 0u) << path;
    }
    const auto opens = [](uid_t uid, const std::string &path) {
        return runOnThreadAs(uid, uid, [&] { return std::ifstream(path).is_open() ? 0 : 1; }) == 0;
    };
    EXPECT_TRUE(opens(kGuiAccount, guis));
    EXPECT_FALSE(opens(kSubordinateOwner, guis));
    EXPECT_FALSE(opens(kSubordinateFirst, guis));
    EXPECT_FALSE(opens(kGuiAccount, nobodys));
    EXPECT_TRUE(opens(kSubordinateOwner, nobodys));
}

} // namespace vrt::test
