// The GUI settings file: JSON, and the older INI form that the first load
// rewrites as JSON.
#include "settings/gui_settings.h"
#include "settings/personals.h"

#include "settings_files.h"
#include "test_util.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace gui_settings_test {

namespace {

using vrt::test::readText;
using vrt::test::SettingsAt;
using vrt::test::TempDir;
using vrt::test::writeText;
using GuiAt = SettingsAt<GuiSettings>;

// Theme 2 and automatic connect over the defaults.
constexpr char kThemeTwoJson[] = R"({
    "auto_connect": true,
    "auto_disconnect": false,
    "auto_start": true,
    "color_theme": 2,
    "confirm_connection_reset": true,
    "confirm_enable_Heartbeat": true,
    "minimize_on_start": true
})";

GuiSettingsData record(int theme, bool connect, bool minimize, bool disconnect, bool start, bool reset, bool heartbeat)
{
    GuiSettingsData d;
    d.color_theme = theme;
    d.auto_connect = connect;
    d.minimize_on_start = minimize;
    d.auto_disconnect = disconnect;
    d.auto_start = start;
    d.confirm_connection_reset = reset;
    d.confirm_enable_Heartbeat = heartbeat;
    return d;
}

void expectRecord(const GuiSettingsData &got, const GuiSettingsData &want, const std::string &what)
{
    EXPECT_EQ(got.color_theme, want.color_theme) << what;
    EXPECT_EQ(got.auto_connect, want.auto_connect) << what;
    EXPECT_EQ(got.minimize_on_start, want.minimize_on_start) << what;
    EXPECT_EQ(got.auto_disconnect, want.auto_disconnect) << what;
    EXPECT_EQ(got.auto_start, want.auto_start) << what;
    EXPECT_EQ(got.confirm_connection_reset, want.confirm_connection_reset) << what;
    EXPECT_EQ(got.confirm_enable_Heartbeat, want.confirm_enable_Heartbeat) << what;
}

TEST(GuiSettings, IniFileIsMigratedToJson)
{
    const GuiSettingsData defaults;
    struct Case {
        const char *name;
        const char *ini;
        GuiSettingsData want;
    };
    const Case cases[] = {
        {"theme and connect", "[settings]\ncolorTheme=2\nauto_connect=true\n", record(2, true, true, false, true, true, true)},
        // The stream conversion of property_tree: 0/1 or true/false, blanks
        // around them; anything else leaves the field alone.
        {"booleans",
         "[settings]\nauto_connect = 1\nminimize_on_start=0\nauto_disconnect=  true \nauto_start=yes\n"
         "confirm_connection_reset=TRUE\nconfirm_enable_Heartbeat=2\n",
         record(0, true, false, true, true, true, true)},
        {"negative theme", "[settings]\ncolorTheme = -1\n", record(-1, false, true, false, true, true, true)},
        {"theme not decimal", "[settings]\ncolorTheme=0x10\nauto_start=false\n", record(0, false, true, false, false, true, true)},
        {"theme out of range", "[settings]\ncolorTheme=4294967296\n", defaults},
        {"comments and other sections",
         "; written by an old release\n# another comment\n[window]\nauto_connect=true\n\n[settings]\nconfirm_connection_reset=false\n",
         record(0, false, true, false, true, false, true)},
        {"no keys", "[settings]\n", defaults},
        {"key before any section", "colorTheme=5\n", defaults},
        {"CRLF lines", "[settings]\r\ncolorTheme=3\r\nauto_connect=true\r\n", record(3, true, true, false, true, true, true)},
    };
    for (const Case &c : cases) {
        TempDir dir;
        const std::string path = dir.file("settings.conf");
        writeText(path, c.ini);
        GuiAt settings(path, "someone");
        EXPECT_TRUE(settings.loadConfig()) << c.name;
        expectRecord(settings.data, c.want, c.name);

        // Rewritten as JSON, which the next load reads as it is.
        GuiAt again(path, "someone");
        ASSERT_TRUE(again.fromJson(nlohmann::json::parse(readText(path)))) << c.name;
        expectRecord(again.data, c.want, std::string(c.name) + ", rewritten");
        EXPECT_EQ(readText(path), again.toJson().dump(4)) << c.name;
    }

    TempDir dir;
    writeText(dir.file("settings.conf"), "[settings]\ncolorTheme=2\nauto_connect=true\n");
    GuiAt settings(dir.file("settings.conf"), "someone");
    ASSERT_TRUE(settings.loadConfig());
    EXPECT_EQ(readText(dir.file("settings.conf")), kThemeTwoJson);
}

TEST(GuiSettings, UnusableTextFailsAndLeavesTheFile)
{
    const char *texts[] = {
        // A reader can meet an empty file while another process rewrites it:
        // taken as an empty INI file it would reset every choice.
        "",
        " \n\t\r\n",
        // Neither JSON of the right kinds nor INI.
        "{\n    \"color_theme\": 3,\n    \"auto_connect\": \"yes\"\n}",
        "[settings]\ncolorTheme=1\ncolorTheme=2\n",
        "[settings]\ncolorTheme=1\n[settings]\nauto_start=false\n",
        "[settings]\nnot a key\n",
        "{\n    \"color_theme\": 3,\n    \"auto_conn",
    };
    for (const char *text : texts) {
        TempDir dir;
        const std::string path = dir.file("settings.conf");
        writeText(path, text);
        GuiAt settings(path, "someone");
        EXPECT_FALSE(settings.loadConfig()) << text;
        EXPECT_EQ(readText(path), text);
    }

    // The keys read before the wrong one stay applied.
    GuiSettings settings("someone");
    EXPECT_FALSE(settings.fromText(texts[2]));
    EXPECT_EQ(settings.data.color_theme, 3);
    EXPECT_FALSE(settings.data.auto_connect);
}

TEST(GuiSettings, JsonFileIsReadAsItIs)
{
    TempDir dir;
    const std::string path = dir.file("settings.conf");
    // Another layout than the written one: the file is not rewritten.
    const std::string text = R"({"minimize_on_start": false, "color_theme": 1.9, "auto_start": null, "future_key": [1]})";
    writeText(path, text);
    GuiAt settings(path, "someone");
    ASSERT_TRUE(settings.loadConfig());
    expectRecord(settings.data, record(1, false, false, false, true, true, true), "json");
    EXPECT_EQ(readText(path), text);

    // Valid JSON that is not an object: every key is missing.
    GuiAt other(path, "someone");
    EXPECT_TRUE(other.fromText("[]"));
    expectRecord(other.data, GuiSettingsData(), "array");

    // A save writes the exact form.
    GuiAt writer(dir.file("written.conf"), "someone");
    writer.setData(record(2, true, true, false, true, true, true));
    ASSERT_TRUE(writer.saveConfig());
    EXPECT_EQ(readText(dir.file("written.conf")), kThemeTwoJson);
}

TEST(GuiSettings, OwnerDefaultsToTheRealUser)
{
    EXPECT_EQ(GuiSettings().user, Personals::getGUIUsername());
    EXPECT_EQ(GuiSettings("").user, Personals::getGUIUsername());
    EXPECT_EQ(GuiSettings("someone").user, "someone");
}

} // namespace

} // namespace gui_settings_test
