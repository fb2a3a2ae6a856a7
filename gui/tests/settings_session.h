// What the settings tests share: root's GUI session with a home, /etc/vrt
// and the system's desktop folders of the test's own, over an engine that
// records the commands the controller sends.
#pragma once

#include "recording_engine.h"

#include "settings/gui_settings.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace settingstest {

using guitest::RecordingEngine;

inline std::string rootHome()
{
    const passwd *root = getpwuid(0);
    return root ? root->pw_dir : "/root";
}

inline std::string own() { return rootHome() + "/.config/autostart/vrtg.desktop"; }

inline std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write(const std::string &path, const std::string &text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline void guiSettings(bool autoStart)
{
    GuiSettings settings("root");
    settings.data.auto_start = autoStart;
    ASSERT_TRUE(settings.saveConfig());
}

inline mode_t modeOf(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// `body` as root's GUI session with fresh folders; skipped without root.
inline void inSession(const std::function<void()> &body)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root and mount namespaces";
    const int rc = vrt::test::runIsolated(
        {rootHome(), "/etc/vrt", "/etc/xdg/autostart", "/usr/share/applications"},
        [&] {
            for (const char *name : {"USERHELPER_UID", "PKEXEC_UID", "SUDO_USER", "SUDO_UID"})
                unsetenv(name);
            setenv("USER", "root", 1);
            body();
        },
        0755, false);
    EXPECT_EQ(rc, 0);
}

struct Session {
    vrt::test::TempDir dir;
    RecordingEngine engine{guitest::quickOptions(dir, Executor::kNoWorker)};
    Session() { engine.username = "root"; }
    std::vector<int> autostartCommands() const
    {
        std::vector<int> values;
        for (const auto &c : engine.commands(29))
            values.push_back(c.number_of(UserInterface::PT_GUI_AUTOSTART));
        return values;
    }
};

} // namespace settingstest
