// The default profile and the removal of saved passwords through the
// engine's commands 12, 30 and 31.
#include "profiles_model_home.h"

#include "messages/error_codes.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace profiles_model_defaults_test {

using namespace profileshome;
using namespace UserInterface;

namespace {

// Three profiles with a saved password each (row order one, two, three).
void storeThree(Home &home)
{
    // The order of these commands gives the rows: "one" is 0, "two" is 1 and "three" is 2. Both a
    // key password and a PIN are stored with the save flag set, so that the removal tests have
    // something to clear.
    for (const char *name : {"one", "two", "three"})
        home.run(6, bagOf({{PT_ACCOUNT_NAME, name},
                           {PT_SERVER_ADDRESS, "10.0.0.1"},
                           {PT_CERT_INDEX, "0000"},
                           {PT_KEY_PASSWORD, std::string("secret-") + name},
                           {PT_PIN, "1234"}},
                          {{PT_AUTH_TYPE, 0}, {PT_SAVE_PASSWORD, 1}}));
}

// Reads the configuration again on each call, so it sees what the engine wrote and not what the
// model remembers. Either secret left behind counts, so a removal that cleared only the password
// would be noticed.
bool hasSavedSecret(const std::string &profile)
{
    const _Account a = stored(profile);
    return a.password.size() > 0 || a.pin.size() > 0;
}

} // namespace

TEST(ProfilesModelDefault, SetAndUnset)
{
    PROFILES_IN_FRESH_HOME([](Home &home) {
        storeThree(home);
        RecordingModel model;
        QSignalSpy changed(&model, &ProfilesModel::defaultProfileChanged);
        QSignalSpy indexChanged(&model, &ProfilesModel::defaultProfileIndexChanged);
        QSignalSpy messages(&model, &ProfilesModel::showMessage);
        EXPECT_EQ(model.getDefaultProfileIndex(), -1);
        EXPECT_EQ(model.property("defaultProfileIndex").toInt(), -1);

        // No default yet: nothing to unset.
        model.unsetProfileAsDefault();
        // Without a default there is nothing to undo, and the model returns before it sends
        // anything.
        EXPECT_TRUE(model.sent.empty());

        model.setProfileAsDefault("two", "typed", "4321");
        ASSERT_EQ(model.sent.size(), 1u);
        EXPECT_EQ(model.sent[0].command, 12);
        // Id 3 is the profile name, and 17 and 55 carry the password and the PIN typed for it, as
        // the next two lines check.
        EXPECT_EQ(model.sent[0].textIds(), (std::vector<int>{3, 7, 17, 55}));
        EXPECT_EQ(model.sent[0].text(17), std::optional<std::string>("typed"));
        EXPECT_EQ(model.sent[0].text(55), std::optional<std::string>("4321"));
        EXPECT_EQ(defaultProfileName(), "two");
        EXPECT_EQ(model.defaultProfileName(), "two");
        EXPECT_EQ(model.getDefaultProfileIndex(), 1);
        EXPECT_EQ(changed.count(), 1);
        EXPECT_EQ(indexChanged.count(), 1);
        EXPECT_EQ(messages.count(), 0);

        // The same name again: nothing.
        model.setProfileAsDefault("two");
        // The count stays at 1 because the model compares the name with the current default before
        // sending.
        EXPECT_EQ(model.sent.size(), 1u);

        // A refused command leaves everything as it was.
        model.setProfileAsDefault("nobody");
        // The model does not check that the profile exists. The command goes out, is recorded, and
        // the engine refuses it with -1006, whose text is then shown.
        ASSERT_EQ(model.sent.size(), 2u);
        EXPECT_EQ(model.defaultProfileName(), "two");
        EXPECT_EQ(model.getDefaultProfileIndex(), 1);
        ASSERT_EQ(messages.count(), 1);
        EXPECT_EQ(messages[0][0].toString(), "Default profile");
        EXPECT_EQ(messages[0][1].toString().toStdString(), vrt::messages::error_string(-1006));
        // Still the one change from "two": a refusal must not announce a new default.
        EXPECT_EQ(changed.count(), 1);

        model.unsetProfileAsDefault();
        ASSERT_EQ(model.sent.size(), 3u);
        // Unsetting sends empty texts, and the password id 17 is left out of the bag altogether.
        EXPECT_EQ(model.sent[2].textIds(), (std::vector<int>{3, 7, 55}));
        for (const auto &p : model.sent[2].bag.strings)
            EXPECT_EQ(p.value, "");
        EXPECT_EQ(defaultProfileName(), "");
        // The name must be a null string and not merely an empty one, so isNull() is checked where
        // a comparison with "" would accept both.
        EXPECT_TRUE(model.defaultProfileName().isNull());
        EXPECT_EQ(model.getDefaultProfileIndex(), -1);
        EXPECT_EQ(changed.count(), 2);
        EXPECT_EQ(indexChanged.count(), 2);
    });
}

// Every row says whether a default password is saved. The model reads the
// file once per reload: a file written or removed since is seen by the next.
TEST(ProfilesModelDefault, SavedDefaultPasswordAcrossReloads)
{
    PROFILES_IN_FRESH_HOME([](Home &home) {
        storeThree(home);
        RecordingModel model;
        // The flag tells about the one default password and not about the row's own secrets, so
        // all rows must agree. The three profiles have saved passwords of their own and yet the
        // first check expects false.
        const auto rowsSay = [&](bool saved) {
            for (int row = 0; row < model.count(); ++row)
                EXPECT_EQ(model.get(row)["isPassword"].toBool(), saved) << "row " << row;
        };
        rowsSay(false);

        VrtParamsStruct params;
        params.def_account = "two";
        // Goes straight to the engine, past the model, which therefore learns of the new file only
        // through refresh().
        ASSERT_EQ(home.engine->setDefaultPasswd("typed", "4321", params), 0);
        model.refresh();
        rowsSay(true);

        // An empty account together with empty secrets takes the saved default password away
        // again.
        params.def_account.clear();
        ASSERT_EQ(home.engine->setDefaultPasswd("", "", params), 0);
        model.refresh();
        rowsSay(false);
    });
}

TEST(ProfilesModelPasswords, RemoveByRange)
{
    // Rows are 0 to 2. An index equal to the row count means all profiles and sends a single 31
    // instead of one 30 for each. A range that runs past the end, such as rows 2 and 3, is refused
    // as a whole: row 2 keeps its password.
    struct Case {
        const char *tag;
        int index;
        int count;
        std::vector<int> commands;
        std::vector<const char *> cleared;
    } cases[] = {
        {"one row", 1, 1, {30}, {"two"}},
        {"a range clears every row of it", 0, 2, {30, 30}, {"one", "two"}},
        {"one past the last row: all", 3, 1, {31}, {"one", "two", "three"}},
        {"range beyond the list", 2, 2, {}, {}},
        {"negative row", -1, 1, {}, {}},
        {"no rows: a reload", 1, 0, {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tag);
        // Each case gets a home of its own, because the passwords cleared by one would be missing
        // in the next.
        PROFILES_IN_FRESH_HOME([&](Home &home) {
            storeThree(home);
            RecordingModel model;
            QSignalSpy messages(&model, &ProfilesModel::showMessage);
            QSignalSpy reloads(&model, &ProfilesModel::profilesChanged);
            model.removePasswords(c.index, c.count);
            EXPECT_EQ(model.commands(), c.commands);
            for (const char *name : {"one", "two", "three"}) {
                // The list holds C strings, so they are compared as std::string; a plain std::find
                // would compare pointers.
                const bool cleared = std::find_if(c.cleared.begin(), c.cleared.end(), [&](const char *n) {
                                         return std::string(n) == name;
                                     }) != c.cleared.end();
                // Checks both directions: the named profiles lost their secrets and the others
                // kept theirs.
                EXPECT_EQ(hasSavedSecret(name), !cleared) << name;
            }
            for (const auto &s : model.sent) {
                if (s.command == 30) {
                    EXPECT_EQ(s.text(8), std::optional<std::string>("root"));
                }
            }
            // One message is shown for the whole request, even when the range of two rows took two
            // commands. Cases that send nothing stay silent.
            if (!c.commands.empty()) {
                ASSERT_EQ(messages.count(), 1);
                EXPECT_EQ(messages[0][0].toString(), "Success");
            } else {
                EXPECT_EQ(messages.count(), 0);
            }
            // Only a count of zero reloads the list; clearing passwords leaves the rows as they
            // are and signals no change of profiles.
            EXPECT_EQ(reloads.count(), c.count == 0 ? 1 : 0);
        });
    }
}

TEST(ProfilesModelPasswords, FailuresAreShown)
{
    PROFILES_IN_FRESH_HOME([](Home &home) {
        home.run(6, bagOf({{PT_ACCOUNT_NAME, "plain"}, {PT_SERVER_ADDRESS, "10.0.0.1"}}));
        RecordingModel model;
        QSignalSpy messages(&model, &ProfilesModel::showMessage);
        // Nothing saved for the profile: the engine says so.
        model.removePasswords(0);
        ASSERT_EQ(messages.count(), 1);
        EXPECT_EQ(messages[0][0].toString(), "Failed to delete password");
        EXPECT_EQ(messages[0][1].toString().toStdString(), vrt::messages::titled_error_string(-1153));

        // Answers only command 31 in place of the engine. With one stored profile, index 1 is one
        // past the last row, so the next removal asks for all passwords and meets this refusal.
        model.refuse = [](int command, const HUI::ParameterBag &) -> std::optional<int> {
            return command == 31 ? std::optional<int>(-4) : std::nullopt;
        };
        model.removePasswords(1);
        ASSERT_EQ(messages.count(), 2);
        EXPECT_EQ(messages[1][0].toString(), "Failed to delete passwords");
    });
}

} // namespace profiles_model_defaults_test
