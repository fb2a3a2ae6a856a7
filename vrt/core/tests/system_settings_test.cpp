// The system-wide settings files under /etc/vrt: their exact written form,
// their defaults and their own rules; file tests run inside a mount
// namespace with a tmpfs over /etc/vrt.
#include "messages/constant_tables.h"
#include "settings/general_settings.h"
#include "settings/global_settings.h"
#include "settings/integrity_settings.h"
#include "settings_test_util.h"
#include "test_util.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace system_settings_test {

using nlohmann::json;
using vrt::test::readText;
using vrt::test::writeText;

namespace {

// Keeps file tests off the host's own /etc/vrt. Both macros return from this helper only, so after
// a skip or a failed assertion the calling test still runs the statements that follow its call.
void isolated(const std::function<void()> &body)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root and mount namespaces";
    ASSERT_EQ(0, vrt::test::runIsolated({"/etc/vrt"}, body, 0755));
}

// The mask 07777 keeps the setuid, setgid and sticky bits beside the nine permission bits, so a
// stray special bit would fail the comparison too. A failed stat gives 0, which no caller expects,
// so a file that is not there shows up as a mode mismatch.
mode_t modeOf(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Saving the defaults gives `defaults`; a file holding `changed` loads and
// is written back byte for byte; both get `mode`, whatever the old file had.
template <class S>
void checkGoldenFiles(const char *defaults, const char *changed, mode_t mode)
{
    // An ASSERT inside the body leaves only this lambda, so the later steps, which need the
    // earlier ones, are not run.
    isolated([&] {
        S fresh;
        const std::string path = fresh.getPath();
        writeText(path, "{}");
        // 0600 differs from the 0644 that the callers pass. A save that kept the mode of the file
        // it replaced would fail the check below.
        ASSERT_EQ(0, chmod(path.c_str(), 0600));
        ASSERT_TRUE(fresh.saveConfig());
        // Compared as text, not as parsed JSON, so indentation, key order and the lack of a
        // newline after the last brace all count.
        EXPECT_EQ(readText(path), defaults);
        EXPECT_EQ(modeOf(path), mode);

        writeText(path, changed);
        S loaded;
        ASSERT_TRUE(loaded.loadConfig());
        // Makes sure the sample is not simply the defaults again. If it were, a load that ignored
        // the file would still pass the comparison that ends this body.
        EXPECT_NE(loaded.toJson(), fresh.toJson());
        ASSERT_TRUE(loaded.saveConfig());
        EXPECT_EQ(readText(path), changed);
    });
}

// Serves twice: as the exact text of a saved file and, parsed, as the values expected after
// reading an empty object. A new setting must be added here in its alphabetical place, since
// nlohmann's default object type sorts its keys.
const char kGeneralDefaults[] = R"({
    "cert_ask_for_adding": true,
    "cert_check_against_crl": true,
    "cert_warning_expiration_days": 14,
    "crl_allowed_expiration_days": 0,
    "crl_auto_update": true,
    "crl_update_period": 12,
    "keys_warning_expiration_days": 14
})";

// Each value differs from its default, so a member that is not read or not written shows up.
// 4294967295 is the largest unsigned 32-bit value and would come back as -1 if it passed through a
// signed int.
const char kGeneralChanged[] = R"({
    "cert_ask_for_adding": false,
    "cert_check_against_crl": false,
    "cert_warning_expiration_days": 30,
    "crl_allowed_expiration_days": 4294967295,
    "crl_auto_update": false,
    "crl_update_period": 24,
    "keys_warning_expiration_days": 7
})";

// The default week uses 7 for Sunday, not 0. Both numbers are accepted as days, and neither is
// turned into the other.
const char kIntegrityDefaults[] = R"({
    "enabled": true,
    "schedule": {
        "hour": 17,
        "minute": 0,
        "week_days": [
            1,
            2,
            3,
            4,
            5,
            6,
            7
        ]
    }
})";

// Here Sunday is 0, which has to be written back as 0 and not as 7.
const char kIntegrityChanged[] = R"({
    "enabled": false,
    "schedule": {
        "hour": 7,
        "minute": 45,
        "week_days": [
            0,
            3
        ]
    }
})";

// The version is a number in the record, 3264 by default, and is written by its name; the other
// members are written as plain values.
const char kGlobalDefaults[] = R"({
    "auto_update": true,
    "check_update_period": 1,
    "default_browser": "",
    "default_certificate_serial": "",
    "default_certificate_subject": "",
    "disable_grasshopper": false,
    "disable_magma": false,
    "max_attempt_count": 3,
    "notify_launch": true,
    "port": 15197,
    "protocol_version": "1_0_OR_1_2",
    "self_test": true,
    "set_cipher_params": true,
    "simple_mode": false,
    "timeout_connection": 120,
    "tunneled_applications": false,
    "use_nontransparent_proxy": false,
    "validate_certificate": false
})";

const char kGlobalChanged[] = R"({
    "auto_update": false,
    "check_update_period": 24,
    "default_browser": "firefox",
    "default_certificate_serial": "01A2",
    "default_certificate_subject": "CN=Иван Петров,O=Банк",
    "disable_grasshopper": true,
    "disable_magma": true,
    "max_attempt_count": 10,
    "notify_launch": false,
    "port": 8080,
    "protocol_version": "1_2",
    "self_test": false,
    "set_cipher_params": false,
    "simple_mode": true,
    "timeout_connection": 65535,
    "tunneled_applications": true,
    "use_nontransparent_proxy": true,
    "validate_certificate": true
})";

// The base class supplies logged() and allLogged(), through which the tests look at the messages a
// failed load leaves.
class SystemSettings : public vrt::test::SettingsLog {};

TEST_F(SystemSettings, GeneralFile)
{
    EXPECT_EQ(GeneralSettings().getPath(), "/etc/vrt/settings-general.json");
    EXPECT_EQ(GeneralSettings().user, "");
    EXPECT_EQ(GeneralSettings("alice").user, "alice");
    checkGoldenFiles<GeneralSettings>(kGeneralDefaults, kGeneralChanged, 0644);
}

TEST_F(SystemSettings, GeneralReading)
{
    GeneralSettings settings;
    // No member is required here: an empty object is a successful load that leaves the defaults in
    // place.
    EXPECT_TRUE(settings.fromText("{}"));
    EXPECT_EQ(settings.toJson(), json::parse(kGeneralDefaults));
    // Numbers are converted, not rejected: 2.5 loses its fraction and becomes 2, and -1 wraps to
    // 4294967295 in an unsigned 32-bit field. A null member leaves the default, here true.
    EXPECT_TRUE(settings.fromText(R"({"crl_update_period": 2.5, "crl_allowed_expiration_days": -1,
                                      "cert_ask_for_adding": null})"));
    EXPECT_EQ(settings.data.crl_update_period, 2u);
    EXPECT_EQ(settings.data.crl_allowed_expiration_days, 4294967295u);
    EXPECT_TRUE(settings.data.cert_ask_for_adding);

    // Read order: keys, cert warning, ask, check, allowed, auto, period.
    GeneralSettings partial;
    // The string "no" stops the load at the fourth member. The keys value, read first, is already
    // 30, while the period, read last, stays 12 and not 5. So false does not mean that the record
    // is unchanged.
    EXPECT_FALSE(partial.fromText(R"({"keys_warning_expiration_days": 30, "cert_check_against_crl": "no",
                                     "crl_update_period": 5})"));
    EXPECT_EQ(partial.data.keys_warning_expiration_days, 30u);
    EXPECT_TRUE(partial.data.cert_check_against_crl);
    EXPECT_EQ(partial.data.crl_update_period, 12u);
    EXPECT_TRUE(logged("type must be boolean, but is string")) << allLogged();
}

TEST_F(SystemSettings, IntegrityFile)
{
    EXPECT_EQ(IntegritySettings().getPath(), "/etc/vrt/settings-integrity-control.json");
    EXPECT_EQ(IntegritySettings().user, "");
    checkGoldenFiles<IntegritySettings>(kIntegrityDefaults, kIntegrityChanged, 0644);
}

TEST_F(SystemSettings, IntegrityScheduleIsRequired)
{
    IntegritySettings settings;
    // "enabled" is read before the schedule is looked up, so it is already false when the load
    // fails, and the schedule still has its defaults.
    EXPECT_FALSE(settings.fromText(R"({"enabled": false})"));
    EXPECT_FALSE(settings.data.enabled);
    EXPECT_EQ(settings.toJson()["schedule"], json::parse(kIntegrityDefaults)["schedule"]);
    EXPECT_TRUE(logged("Cannot parse settings from json: ")) << allLogged();
    EXPECT_TRUE(logged("schedule")) << allLogged();
    // A top-level array is valid JSON but has no named members. The exception nlohmann throws for
    // it ends up in the log and as a false result, and does not reach the caller.
    EXPECT_FALSE(IntegritySettings().fromText("[]"));
    EXPECT_TRUE(logged("cannot use at() with array")) << allLogged();

    struct Case {
        const char *file;
        uint8_t hour, minute;
        std::set<uint8_t> days;
    };
    // Inside the schedule each member is optional. Leaving out the days keeps all seven, while an
    // empty list clears them. Values wrap to 8 bits: 300 - 256 = 44 and 259 - 256 = 3. A null
    // minute keeps 0, and true counts as day 1.
    const Case cases[] = {
        {R"({"schedule": {}})", 17, 0, {1, 2, 3, 4, 5, 6, 7}},
        {R"({"schedule": {"week_days": []}})", 17, 0, {}},
        {R"({"schedule": {"week_days": [1, 1, 300], "hour": 259, "minute": null}})", 3, 0, {1, 44}},
        {R"({"schedule": {"week_days": [6, 0, true]}, "enabled": null})", 17, 0, {0, 1, 6}},
    };
    for (const Case &c : cases) {
        IntegritySettings s;
        EXPECT_TRUE(s.fromText(c.file)) << c.file;
        // Holds for each case, because "enabled" is either absent or null and so keeps its
        // default.
        EXPECT_TRUE(s.data.enabled);
        EXPECT_EQ(s.data.schedule.hour, c.hour) << c.file;
        EXPECT_EQ(s.data.schedule.minute, c.minute) << c.file;
        EXPECT_EQ(s.data.schedule.weekDays, c.days) << c.file;
    }
    // Saved days are sorted, each once.
    IntegritySettings s;
    s.fromText(R"({"schedule": {"week_days": [5, 1, 5, 3]}})");
    EXPECT_EQ(s.toJson()["schedule"]["week_days"], json::parse("[1, 3, 5]"));
}

TEST_F(SystemSettings, IntegrityTimeAndDayTexts)
{
    // The last column is what getScheduleTime gives back afterwards, which can differ from the
    // text that was set.
    struct TimeCase {
        const char *text;
        uint8_t hour, minute;
        const char *shown;
    };
    // Starting from 17:00 each time.
    const TimeCase times[] = {
        {"07:05", 7, 5, "07:05"}, {"25:99", 25, 99, "25:99"}, {"300:5", 44, 5, "44:05"},
        {"7", 7, 0, "07:00"},     {"12:", 12, 0, "12:00"},    {"x", 17, 0, "17:00"},
        {"", 17, 0, "17:00"},     {"255:255", 255, 255, "255:2"},
    };
    // Hours and minutes are not limited to clock values: 25:99 is kept, and 300 wraps to 300 - 256
    // = 44. With no number before the colon the hour stays 17, and with none after it the minute
    // stays 0. 255:255 is shown as 255:2, its first five characters.
    for (const TimeCase &c : times) {
        IntegritySettings s;
        s.setScheduleTime(c.text);
        EXPECT_EQ(s.data.schedule.hour, c.hour) << c.text;
        EXPECT_EQ(s.data.schedule.minute, c.minute) << c.text;
        EXPECT_EQ(s.getScheduleTime(), c.shown) << c.text;
    }

    // Sunday comes first, at index 0. Day 7 uses the same name, so the set {0, 7} is shown as
    // "Sun, Sun".
    const std::vector<std::string> names{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    struct DayCase {
        const char *text;
        std::set<uint8_t> days;
        const char *shown;
    };
    // The text is taken one character at a time: "07" means days 0 and 7, not day 7. Characters
    // other than 0 to 7 are skipped and repeats fall together. The old days are replaced, so an
    // empty text leaves none, whereas an empty time changes nothing.
    const DayCase days[] = {
        {"07", {0, 7}, "Sun, Sun"}, {"1,3,5", {1, 3, 5}, "Mon, Wed, Fri"}, {"9", {}, ""},
        {"8a7", {7}, "Sun"},        {"66", {6}, "Sat"},                     {"", {}, ""},
    };
    for (const DayCase &c : days) {
        IntegritySettings s;
        s.setScheduleWeekDays(c.text);
        EXPECT_EQ(s.data.schedule.weekDays, c.days) << c.text;
        EXPECT_EQ(s.getScheduleWeekDays(names, ", "), c.shown) << c.text;
    }
}

// The schedule is reachable as `schedule` too; a copy's is its own.
TEST_F(SystemSettings, IntegrityCopiesKeepTheirOwnSchedule)
{
    IntegritySettings first;
    first.schedule.hour = 3;
    EXPECT_EQ(first.data.schedule.hour, 3);
    // Copying and assigning are tried separately, as each must leave the new object with a
    // schedule of its own. If second still led to first's data, setting its hour to 4 would
    // overwrite the 3.
    IntegritySettings second(first);
    second.schedule.hour = 4;
    IntegritySettings third;
    third = second;
    third.schedule.minute = 9;
    EXPECT_EQ(first.data.schedule.hour, 3);
    EXPECT_EQ(second.data.schedule.hour, 4);
    EXPECT_EQ(second.data.schedule.minute, 0);
    EXPECT_EQ(third.data.schedule.hour, 4);
    EXPECT_EQ(third.data.schedule.minute, 9);
}

TEST_F(SystemSettings, GlobalFile)
{
    EXPECT_EQ(GlobalSettings().getPath(), "/etc/vrt/settings-tlsGlobal.json");
    EXPECT_EQ(GlobalSettings().user, "");
    checkGoldenFiles<GlobalSettings>(kGlobalDefaults, kGlobalChanged, 0644);
}

TEST_F(SystemSettings, GlobalProtocolVersions)
{
    struct Case {
        const char *member; // the value of "protocol_version", or nullptr: absent
        TlsProtocolCode code;
    };
    // 3264 is 192 + 3072, the codes of the two single versions together. Names must match exactly:
    // a trailing space, the letter O in place of the zero, an empty string and null all give 3264
    // without failing the load.
    const Case cases[] = {
        {"\"1_0\"", 192},         {"\"1_2\"", 3072}, {"\"1_0_OR_1_2\"", 3264}, {"\"1_2 \"", 3264},
        {"\"1_3\"", 3264},        {"\"1_O\"", 3264}, {"\"\"", 3264},           {"null", 3264},
        {nullptr, 3264},
    };
    for (const Case &c : cases) {
        GlobalSettings s;
        // Starting from 192 shows that the fallback is really assigned. A reader that left the
        // field alone would give 192 where 3264 is expected.
        s.data.protocol_version = 192;
        const std::string text = c.member ? std::string("{\"protocol_version\": ") + c.member + "}" : "{}";
        EXPECT_TRUE(s.fromText(text)) << text;
        EXPECT_EQ(s.data.protocol_version, c.code) << text;
    }
    EXPECT_EQ(strToTlsProtocolCode("1_0_or_1_2"), 3264);
    EXPECT_EQ(tlsProtocolCodeToStr(192), "1_0");
    EXPECT_EQ(tlsProtocolCodeToStr(3072), "1_2");
    EXPECT_EQ(tlsProtocolCodeToStr(3264), "1_0_OR_1_2");
    EXPECT_EQ(tlsProtocolCodeToStr(5), "Unknown tls protocol code: 5");

    // Any member resets a version the record held to the default.
    GlobalSettings s;
    s.data.protocol_version = 192;
    EXPECT_TRUE(s.fromJson(json::parse(R"({"port": 8080})")));
    EXPECT_EQ(s.data.port, 8080);
    EXPECT_EQ(s.data.protocol_version, 3264);
    // A code outside the table is written as its text and read back as 3264.
    s.data.protocol_version = 5;
    EXPECT_EQ(s.toJson()["protocol_version"], "Unknown tls protocol code: 5");
    GlobalSettings back;
    // Again a start value other than 3264, so the result must come from reading the unknown text.
    back.data.protocol_version = 192;
    EXPECT_TRUE(back.fromText(s.toJson().dump()));
    EXPECT_EQ(back.data.protocol_version, 3264);

    // Not a string: the load stops there, the members before it applied.
    GlobalSettings wrong;
    // What counts is the order in which members are read, not their order in the text:
    // max_attempt_count stands after the version here, yet it is applied, while simple_mode is not
    // reached.
    EXPECT_FALSE(wrong.fromText(R"({"protocol_version": 3072, "max_attempt_count": 9, "simple_mode": true})"));
    EXPECT_EQ(wrong.data.max_attempt_count, 9u);
    EXPECT_FALSE(wrong.data.simple_mode);
    EXPECT_TRUE(logged("type must be string, but is number")) << allLogged();
}

// The first column of `openssl ciphers -v`, without the TLS 1.3 suites it
// always lists.
std::vector<std::string> opensslSuites(const std::string &list)
{
    std::vector<std::string> names;
    // OpenSSL leaves out suites below its security level; level 0 turns that filter off, so a name
    // is missing only if this OpenSSL does not offer it.
    std::istringstream lines(vrt::test::runOpenssl({"ciphers", "-v", list + ":@SECLEVEL=0"}).output);
    for (std::string line; std::getline(lines, line);) {
        const std::string name = line.substr(0, line.find(' '));
        // rfind with position 0 matches only at the start of the name, which makes it a prefix
        // test.
        if (name.rfind("TLS_", 0) != 0)
            names.push_back(name);
    }
    return names;
}

// Keeps the order of the names, which the comparison with OpenSSL's answer relies on. An empty
// list gives no names.
std::vector<std::string> split(const std::string &list)
{
    std::vector<std::string> names;
    std::istringstream in(list);
    for (std::string name; std::getline(in, name, ':');)
        names.push_back(name);
    return names;
}

TEST_F(SystemSettings, GlobalCipherList)
{
    const std::string k = "GOST2012-KUZNYECHIK-OMAC", m = "GOST2012-MAGMA-OMAC",
                      old = "GOST2012-GOST8912-GOST8912:LEGACY-GOST2012-GOST8912-GOST8912:GOST2001-GOST89-GOST89";
    struct Case {
        bool set, noGrasshopper, noMagma;
        std::string list;
    };
    // The two disable flags count only when set_cipher_params is on: the second case sets both and
    // still gets the full list. The three older suites stay in each list, even with both newer
    // ones disabled.
    const Case cases[] = {
        {false, false, false, k + ":" + m + ":" + old}, {false, true, true, k + ":" + m + ":" + old},
        {true, false, false, k + ":" + m + ":" + old},  {true, true, false, m + ":" + old},
        {true, false, true, k + ":" + old},             {true, true, true, old},
    };
    const bool haveGost = vrt::test::opensslHasGost();
    for (const Case &c : cases) {
        GlobalSettingsData data;
        data.set_cipher_params = c.set;
        data.disable_grasshopper = c.noGrasshopper;
        data.disable_magma = c.noMagma;
        const std::string list = GlobalSettings::getCipherList(data);
        EXPECT_EQ(list, c.list);
        // What the TLS service hands OpenSSL: every suite known, in order.
        if (haveGost) {
            const std::string mapped = vrt::tables::openssl_cipher_list(list);
            // OpenSSL passes over names it does not know as long as others match, so a wrong name
            // would be missing on the left. Comparing whole vectors checks the order as well.
            EXPECT_EQ(opensslSuites(mapped), split(mapped)) << mapped;
        }
    }
    // Comes last so that the lists themselves are checked on machines without GOST too; only the
    // check of the names against OpenSSL is left out.
    if (!haveGost)
        GTEST_SKIP() << "openssl has no GOST: the suite names were not checked";
}

} // namespace

} // namespace system_settings_test
