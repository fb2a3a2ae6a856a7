// The test helper that puts a file of the test's own over a system file in
// the test's mount namespace: the target shows the content, a second call
// covers the first, and /tmp keeps nothing of it. Links planted at the names
// an earlier version wrote to (/tmp/overlay-<pid>-<n>) lead nowhere.
#include "test_util.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace overlay_file_test {

namespace {

std::string readText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::string> namesIn(const std::string &folder)
{
    std::set<std::string> names;
    if (DIR *dir = opendir(folder.c_str())) {
        while (const dirent *entry = readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.insert(entry->d_name);
        closedir(dir);
    }
    return names;
}

TEST(OverlayFile, CoversTheTargetWritesNothingPlantedAndLeavesNothingInTmp)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root and mount namespaces";
    ASSERT_EQ(0, vrt::test::runIsolated({"/tmp", "/opt"}, [] {
        std::ofstream("/opt/target") << "the system's\n";
        ASSERT_EQ(0, chmod("/opt/target", 0600));
        std::ofstream("/opt/victim") << "another account's\n";
        // What the namespace's /tmp holds already (the build tree, when the
        // checkout lives under /tmp), and the planted links: nothing else.
        std::set<std::string> planted = namesIn("/tmp");
        for (int n = 0; n < 4; ++n) {
            const std::string name = "overlay-" + std::to_string(getpid()) + "-" + std::to_string(n);
            ASSERT_EQ(0, symlink("/opt/victim", ("/tmp/" + name).c_str()));
            planted.insert(name);
        }

        for (const char *content : {"first\n", "second\n"}) {
            SCOPED_TRACE(content);
            vrt::test::overlayFile("/opt/target", content);
            EXPECT_EQ(content, readText("/opt/target"));
            struct stat st {};
            ASSERT_EQ(0, stat("/opt/target", &st));
            EXPECT_EQ(0644u, st.st_mode & 07777);
            EXPECT_EQ(planted, namesIn("/tmp"));
        }
        EXPECT_EQ("another account's\n", readText("/opt/victim"));
    }, 01777));
}

} // namespace

} // namespace overlay_file_test
