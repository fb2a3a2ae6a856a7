// The GUI settings the controller mirrors and writes back through the
// engine, and the desktop's autostart entry it keeps in line with them, in
// root's session with a home, /etc/vrt and the system's desktop folders of
// the test's own.
#include "QmlExecutor.h"
#include "log_capture.h"
#include "settings_session.h"

#include "log/log.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace settings_autostart_test {

namespace {

using namespace settingstest;

const char kEntry[] = "[Desktop Entry]\nName=VQR\n\nExec=vrtg\nHidden=true\nX-GNOME-Autostart-enabled=false\n";

TEST(SettingsAutostart, HiddenLineTable)
{
    vrt::test::TempDir dir;
    const struct {
        const char *text;
        int expected;
    } cases[] = {
        {"[Desktop Entry]\nHidden=false\n", 1},
        {"[Desktop Entry]\nHidden=true\n", 0},
        {"Hidden=true \n", 1}, // not exactly "true": moves on, and the end says enabled
        {"Hidden=true\r\n", 1},
        {"X-Vendor-Hidden=true\n", 0}, // the key is matched anywhere in the line
        {"Hidden=maybe\nHidden=true\n", 0},
        {"Name=VQR\n", 1},
        {"", 1},
    };
    Session session;
    QmlExecutor controller(&session.engine, nullptr);
    for (const auto &c : cases) {
        write(dir.file("entry.desktop"), c.text);
        EXPECT_EQ(controller.checkAutostartIsEnabledInDesktopFile(dir.file("entry.desktop")), c.expected) << c.text;
    }
    EXPECT_EQ(controller.checkAutostartIsEnabledInDesktopFile(dir.file("missing.desktop")), -1);
    // A fifo where the file should be is unreadable, not a hang.
    ASSERT_EQ(mkfifo(dir.file("fifo.desktop").c_str(), 0600), 0);
    EXPECT_EQ(controller.checkAutostartIsEnabledInDesktopFile(dir.file("fifo.desktop")), -1);
}

TEST(SettingsAutostart, KeysAreWrittenLastAndEmptyLinesDropped)
{
    inSession([] {
        Session session;
        QmlExecutor controller(&session.engine, nullptr);
        write(own(), kEntry);
        ASSERT_TRUE(controller.setAutostartEnabledInLocalConfig(true));
        EXPECT_EQ(slurp(own()), "[Desktop Entry]\nName=VQR\nExec=vrtg\nHidden=false\nX-MATE-Autostart-enabled=true\n"
                                "X-GNOME-Autostart-enabled=true\n");
        ASSERT_TRUE(controller.setAutostartEnabledInLocalConfig(false));
        EXPECT_EQ(slurp(own()), "[Desktop Entry]\nName=VQR\nExec=vrtg\nHidden=true\nX-MATE-Autostart-enabled=false\n"
                                "X-GNOME-Autostart-enabled=false\n");
    });
}

TEST(SettingsAutostart, RefreshCopiesTheSystemEntryAndTheSettingsFileDecides)
{
    inSession([] {
        guiSettings(false);
        write(QmlExecutor::kSystemAutostartFile, "[Desktop Entry]\nName=VQR\nExec=vrtg\n");
        Session session;
        QmlExecutor controller(&session.engine, nullptr); // refreshes
        EXPECT_FALSE(controller.autoStart());
        // The system entry said enabled: the settings file's "false" is sent
        // back, and the user's new copy says disabled.
        EXPECT_EQ(session.autostartCommands(), std::vector<int>{0});
        EXPECT_EQ(slurp(own()), "[Desktop Entry]\nName=VQR\nExec=vrtg\nHidden=true\nX-MATE-Autostart-enabled=false\n"
                                "X-GNOME-Autostart-enabled=false\n");
        EXPECT_EQ(modeOf(rootHome() + "/.config"), 0755u);
        EXPECT_EQ(modeOf(rootHome() + "/.config/autostart"), 0755u);
        EXPECT_EQ(controller.checkAutostartIsEnabledInDesktopFile(own()), 0);

        // Switched on from the window: the entry follows, the engine is told.
        QSignalSpy changed(&controller, &QmlExecutor::autoStartChanged);
        controller.setAutoStart(true);
        EXPECT_TRUE(controller.autoStart());
        EXPECT_EQ(controller.checkAutostartIsEnabledInDesktopFile(own()), 1);
        EXPECT_EQ(session.autostartCommands(), (std::vector<int>{0, 1}));
        ASSERT_EQ(changed.size(), 1);
        EXPECT_TRUE(changed.at(0).at(0).toBool());
    });
}

TEST(SettingsAutostart, NoEntryAnywhere)
{
    inSession([] {
        guiSettings(false);
        Session session;
        QmlExecutor controller(&session.engine, nullptr);
        EXPECT_TRUE(session.engine.commands(29).empty());
        EXPECT_FALSE(controller.autoStart());
        EXPECT_FALSE(std::filesystem::exists(own()));

        // Switching on needs the user's own entry: the switch flips back and
        // the user is told.
        QSignalSpy changed(&controller, &QmlExecutor::autoStartChanged);
        QSignalSpy message(&controller, &QmlExecutor::showMessage);
        controller.setAutoStart(true);
        EXPECT_FALSE(controller.autoStart());
        ASSERT_EQ(changed.size(), 1);
        EXPECT_FALSE(changed.at(0).at(0).toBool());
        ASSERT_EQ(message.size(), 1);
        EXPECT_EQ(message.at(0).at(1).toString(), "Failed to enable application autostart");
        EXPECT_TRUE(session.engine.commands(29).empty());
    });
}

// A link planted where the entry or its folder should be leads nowhere,
// though the controller runs as root.
TEST(SettingsAutostart, PlantedLinksAreRefused)
{
    inSession([] {
        const std::string victim = "/etc/vrt/victim";
        write(victim, "secret=1\n");
        Session session;
        QmlExecutor controller(&session.engine, nullptr);
        std::filesystem::create_directories(rootHome() + "/.config/autostart");
        std::filesystem::create_symlink(victim, own());
        EXPECT_FALSE(controller.setAutostartEnabledInLocalConfig(true));
        EXPECT_EQ(slurp(victim), "secret=1\n");

        // The autostart folder itself a link into a root folder.
        std::filesystem::remove_all(rootHome() + "/.config/autostart");
        std::filesystem::create_directories("/etc/vrt/elsewhere");
        std::filesystem::create_symlink("/etc/vrt/elsewhere", rootHome() + "/.config/autostart");
        write(QmlExecutor::kApplicationsDesktopFile, "[Desktop Entry]\nExec=vrtg\n");
        EXPECT_FALSE(controller.copyApplicationDesktopFileToLocalConfig());
        EXPECT_FALSE(std::filesystem::exists("/etc/vrt/elsewhere/vrtg.desktop"));
    });
}

TEST(SettingsAutostart, SettingsAreSentOnlyWhenTheyChange)
{
    inSession([] {
        guiSettings(true);
        Session session;
        QmlExecutor controller(&session.engine, nullptr);
        EXPECT_EQ(controller.colorTheme(), 0);
        QSignalSpy theme(&controller, &QmlExecutor::colorThemeChanged);
        controller.setColorTheme(0);
        EXPECT_TRUE(session.engine.commands(29).empty());
        EXPECT_EQ(theme.size(), 0);
        controller.setColorTheme(1);
        controller.setAutoConnect(true);
        controller.setAutoDisconnect(true);
        controller.setMinimizeOnStart(!controller.minimizeOnStart());
        controller.setConfirmConnectionReset(!controller.confirmConnectionReset());
        const auto sent = session.engine.commands(29);
        ASSERT_EQ(sent.size(), 5u);
        const int ids[] = {86, 87, 88, 89, 91};
        for (size_t i = 0; i < sent.size(); ++i) {
            ASSERT_EQ(sent[i].bag.numbers.size(), 1u);
            EXPECT_EQ(sent[i].bag.numbers.front().id, ids[i]);
        }
        EXPECT_EQ(sent[0].number_of(86), 1);
        EXPECT_EQ(theme.size(), 1);
    });
}

} // namespace

namespace {

using namespace settingstest;

struct stat statOf(const std::string &path)
{
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
}

} // namespace

// The controller's start makes the user's empty TLS user settings file and
// log file (0644, the user's), leaves files that exist as they are, follows
// no link planted in their place, and logs the start with the user, the
// protection class, both settings paths and the autoconnect flag.
TEST(ControllerStart, MakesTheUserFilesAndLogsItsStart)
{
    inSession([] {
        const std::string folder = rootHome() + "/.vrt";
        const std::string tlsUser = folder + "/settings-tlsUser.json";
        const std::string log = folder + "/vrt.log";
        auto capture = std::make_shared<vrt::test::CaptureTarget>("controller-start");
        vrt::log::add_target(capture);
        {
            Session s;
            QmlExecutor controller(&s.engine, nullptr);
        }
        vrt::log::drop_targets();
        for (const std::string &path : {tlsUser, log}) {
            const struct stat st = statOf(path);
            EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
            EXPECT_EQ(st.st_mode & 07777, 0644u) << path;
            EXPECT_EQ(st.st_size, 0) << path;
            EXPECT_EQ(st.st_uid, 0u) << path;
        }
        bool logged = false;
        for (const auto &record : capture->records())
            logged |= record.text == "QmlExecutor: \"root\", \"КС1\", \"" + folder + "/cfg\", \"" + folder +
                                         "/settings.conf\", autoconnect is \"false\"";
        EXPECT_TRUE(logged);

        // What exists is kept; a link is not followed.
        write(tlsUser, "{\"resources\": []}");
        ASSERT_EQ(unlink(log.c_str()), 0);
        const std::string target = "/etc/vrt/planted";
        ASSERT_EQ(symlink(target.c_str(), log.c_str()), 0);
        {
            Session s;
            QmlExecutor controller(&s.engine, nullptr);
        }
        EXPECT_EQ(slurp(tlsUser), "{\"resources\": []}");
        EXPECT_TRUE(S_ISLNK(statOf(log).st_mode));
        EXPECT_NE(access(target.c_str(), F_OK), 0) << "the link's target was made";
    });
}

} // namespace settings_autostart_test
