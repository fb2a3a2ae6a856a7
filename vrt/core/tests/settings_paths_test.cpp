// Where the per-user and proxy settings files lie and the modes they get,
// against their real paths: as root, inside a mount namespace with fresh
// folders over root's home and /etc/vrt.
#include "settings/entropy_seed_settings.h"
#include "settings/gui_settings.h"
#include "settings/personals.h"
#include "settings/proxy_settings.h"
#include "settings/public_settings.h"
#include "settings/user_settings.h"

#include "settings_files.h"
#include "test_util.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <pwd.h>

namespace settings_paths_test {

namespace {

using vrt::test::fileMode;
using vrt::test::readText;
using vrt::test::writeText;

template <class Settings>
void expectSavedAt(Settings &&settings, const std::string &path, int mode)
{
    EXPECT_EQ(settings.getPath(), path);
    ASSERT_TRUE(settings.saveConfig()) << path;
    EXPECT_EQ(fileMode(path), mode) << path;
    EXPECT_TRUE(settings.loadConfig()) << path;
}

TEST(SettingsPaths, RealPathsAndModes)
{
    const passwd *root = getpwuid(0);
    if (!vrt::test::canIsolate() || !root || std::string(root->pw_name) != "root")
        GTEST_SKIP() << "needs root";
    const std::string home = root->pw_dir;
    const int rc = vrt::test::runIsolated({home, "/etc/vrt"}, [&] {
        const std::string vrt = home + "/.vrt/";
        expectSavedAt(GuiSettings("root"), vrt + "settings.conf", 0644);
        // Only its owner may read the seed of the generator.
        expectSavedAt(EntropySeedSettings("root"), vrt + "entropySeedConfig.json", 0600);
        expectSavedAt(PublicSettings("root"), vrt + "settings-tlsPublic.json", 0644);
        expectSavedAt(UserSettings("root"), vrt + "settings-tlsUser.json", 0644);
        // Everyone reads the proxy; only root may redirect everyone's traffic.
        expectSavedAt(ProxySettings("root"), "/etc/vrt/settings-proxy-vqr.json", 0644);

        // The first load of an INI file rewrites it in place, with the mode
        // of the JSON form.
        writeText(vrt + "settings.conf", "[settings]\ncolorTheme=4\n");
        chmod((vrt + "settings.conf").c_str(), 0600);
        GuiSettings gui("root");
        ASSERT_TRUE(gui.loadConfig());
        EXPECT_EQ(gui.data.color_theme, 4);
        EXPECT_EQ(readText(vrt + "settings.conf"), gui.toJson().dump(4));
        EXPECT_EQ(fileMode(vrt + "settings.conf"), 0644);
    });
    EXPECT_EQ(rc, 0);
}

} // namespace

} // namespace settings_paths_test
