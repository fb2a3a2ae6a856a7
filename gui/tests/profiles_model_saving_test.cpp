// Saving, removing and renaming profiles: the profile panel's maps as the
// engine's commands, and what the configuration holds afterwards.
#include "profiles_model_home.h"

#include "messages/catalogue.h"
#include "messages/error_codes.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace profiles_model_saving_test {

using namespace profileshome;
using namespace UserInterface;

namespace {

// Copies the secret out as a std::string so that it can be compared with the typed text. An empty
// password gives an empty string.
std::string secretOf(const VrtPasswd &p)
{
    VrtSecContainer plain;
    p.getPasswdContainer(plain);
    return std::string(plain.begin(), plain.end());
}

// "office": a certificate profile with a saved key password and PIN, a
// proxy with a password, and the connections "a", "b" and "c"; row 0.
void storeOffice(Home &home)
{
    // The empty address keeps the profile from getting a connection of its own, so "a", "b" and
    // "c" are its only ones.
    storeWithSecrets(home, "office", "0000", "");
    for (const char *name : {"a", "b", "c"})
        home.run(18, bagOf({{PT_OWNER_ACCOUNT, "office"},
                            {PT_SERVER_ADDRESS, std::string("10.0.0.") + char(name[0] - 'a' + '1')},
                            {PT_ACCOUNT_NAME, name}}));
}

// The signal carries the title first and the text second. With no message yet it returns a null
// string, since last() must not be called on an empty spy.
QString lastMessage(const QSignalSpy &spy)
{
    return spy.isEmpty() ? QString() : spy.last().at(1).toString();
}

} // namespace

TEST(ProfilesModelSave, NewProfileParameters)
{
    PROFILES_IN_FRESH_HOME([](Home &) {
        RecordingModel model;
        QSignalSpy messages(&model, &ProfilesModel::showMessage);
        model.setCurrentProfile(-1);
        // Held in memory until set() below, which sends it as a command 18 after the profile
        // itself.
        model.addConnection(-1, "backup", "10.0.0.8", "8443", 1, "spare");
        // The local port is 73036 on purpose: only its low 16 bits are sent, and 73036 - 65536
        // gives 7500. The map also holds keys that a save does not act on, "isDefault" and
        // "keyPath".
        const QVariantMap values{{"profileName", "fresh"},   {"address", "10.0.0.7"}, {"authenticationType", 0},
                                 {"protocol", 1},            {"remotePort", 443},     {"localPort", 7500 + 65536},
                                 {"attemptsCount", 7},       {"waitInterval", 12},    {"versionAs", 4},
                                 {"timeToDisconnect", 30},   {"isDefault", true},     {"keyPath", "ignored"}};
        EXPECT_TRUE(model.set(-1, values));
        ASSERT_GE(model.sent.size(), 2u);
        // The profile goes out first as command 6; the connection follows and names it as its
        // owner in id 63.
        const Sent &add = model.sent[0];
        EXPECT_EQ(add.command, 6);
        // The order is checked as well as the set. The proxy ids 47, 51, 53 and 54 are sent
        // although the map says nothing about a proxy.
        EXPECT_EQ(add.textIds(), (std::vector<int>{3, 8, 6, 47, 51, 53, 54}));
        EXPECT_EQ(add.numberIds(), (std::vector<int>{59, 67, 35, 36, 39, 41, 40, 56, 42, 48}));
        EXPECT_EQ(add.number(36), std::optional<int>(7500));
        EXPECT_EQ(add.text(8), std::optional<std::string>("root"));
        EXPECT_EQ(model.sent[1].command, 18);
        EXPECT_EQ(model.sent[1].text(63), std::optional<std::string>("fresh"));
        // Id 70 is the position of a connection. A new profile does not send it, as its
        // connections are simply added in order.
        EXPECT_FALSE(model.sent[1].number(70).has_value());
        EXPECT_EQ(lastMessage(messages).toStdString(), vrt::messages::account_registered());

        const _Account fresh = stored("fresh");
        EXPECT_EQ(fresh.params.connectTryCount, 7u);
        EXPECT_EQ(fresh.params.disconnectOnTimeout, 30u);
        // The address in the map makes the first connection and the one added by hand comes
        // second.
        ASSERT_EQ(fresh.connections.size(), 2u);
        EXPECT_EQ(fresh.connections[1].name, "backup");
        EXPECT_EQ(fresh.connections[1].tcpPort, 8443);
        // The default flag of the map is not a request.
        EXPECT_EQ(defaultProfileName(), "");
        EXPECT_EQ(model.count(), 1);
    });
}

TEST(ProfilesModelSave, RefusedBeforeSending)
{
    PROFILES_IN_FRESH_HOME([](Home &home) {
        home.run(6, bagOf({{PT_ACCOUNT_NAME, "office"}}));
        RecordingModel model;
        QSignalSpy messages(&model, &ProfilesModel::showMessage);
        QSignalSpy renames(&model, &ProfilesModel::renameProfile);
        // An empty name, and on the next line a row past the only row 0, are both turned down with
        // the same message before any command is sent.
        EXPECT_FALSE(model.set(-1, {{"profileName", ""}}));
        EXPECT_FALSE(model.set(1, {{"profileName", "x"}}));
        EXPECT_TRUE(model.sent.empty());
        ASSERT_EQ(messages.count(), 2);
        EXPECT_EQ(messages[0][0].toString(), "Profile saving");
        EXPECT_EQ(messages[0][1].toString(), "Cannot save profile");
        EXPECT_EQ(messages[1][1].toString(), "Cannot save profile");

        // A name in use: the panel is asked for another one, nothing shown.
        model.setProfileName("office");
        EXPECT_FALSE(model.set(-1, {{"profileName", "office"}}));
        ASSERT_EQ(renames.count(), 1);
        EXPECT_EQ(renames[0][0].toString(), "office");
        EXPECT_EQ(messages.count(), 2);

        EXPECT_FALSE(model.checkNameIsFree("office"));
        // Names are compared exactly, so a different case or a trailing space makes a different,
        // free name.
        EXPECT_TRUE(model.checkNameIsFree("Office"));
        EXPECT_TRUE(model.checkNameIsFree("office "));
    });
}

TEST(ProfilesModelSave, ModifyTable)
{
    // `texts` lists ids that command 8 must carry with just these values, and `notSent` lists ids
    // it must not carry at all, as text or as number. `check` then looks at the profile read back
    // from the configuration. The values change only what each case is about; "office" starts with
    // all its secrets saved.
    struct Case {
        const char *tag;
        QVariantMap values;
        std::vector<std::pair<int, std::string>> texts; // sent as given
        std::vector<int> notSent;
        std::function<void(const _Account &)> check;
    } cases[] = {
        {"secrets not typed are kept",
         {{"authenticationType", 0}, {"certificateIndex", "0000"}, {"keyIndex", -1}, {"keyPassword", ""}, {"pin", ""},
          {"password", ""}},
         {{11, "0000"}},
         {17, 55, 58, 83},
         [](const _Account &a) {
             // The panel gets its secret fields empty, so an empty field means "not typed". The
             // ids are left out of the command and the stored password and PIN stay.
             EXPECT_EQ(secretOf(a.password), "key-secret");
             EXPECT_EQ(secretOf(a.pin), "1234");
         }},
        {"proxy cleared without its flag",
         {{"proxyAddress", "192.0.2.9"}, {"proxyPassword", "typed"}},
         {{47, ""}, {51, ""}, {53, ""}, {54, ""}},
         {},
         [](const _Account &a) {
             // Without "useProxyServer" the address and password in the map are ignored and empty
             // texts are sent, which wipe the stored proxy.
             EXPECT_EQ(a.params.proxyIp, "");
             EXPECT_EQ(a.params.proxyPassword, "");
         }},
        {"proxy kept, its password untyped",
         {{"useProxyServer", true}, {"proxyAddress", "192.0.2.9"}, {"proxyPort", 8080}, {"authentification", "basic"},
          {"proxyLogin", "other"}, {"proxyPassword", ""}},
         {{47, "192.0.2.9"}, {51, "basic"}, {53, "other"}},
         {54},
         [](const _Account &a) {
             // The proxy's address, port and login are replaced, while its password, empty in the
             // map, is not sent and keeps its stored value. The type "noauth" in the next case
             // differs: there login and password are sent empty even though the map has them
             // filled.
             EXPECT_EQ(a.params.proxyIp, "192.0.2.9");
             EXPECT_EQ(a.params.proxyPort, 8080);
             EXPECT_EQ(a.params.proxyLogin, "other");
             EXPECT_EQ(a.params.proxyPassword, "proxy-secret");
         }},
        {"proxy without authentication",
         {{"useProxyServer", true}, {"proxyAddress", "192.0.2.9"}, {"authentification", "noauth"},
          {"proxyLogin", "other"}, {"proxyPassword", "typed"}},
         {{47, "192.0.2.9"}, {51, "noauth"}, {53, ""}, {54, ""}},
         {},
         [](const _Account &a) { EXPECT_EQ(a.params.proxyPassword, ""); }},
        {"certificate to login",
         {{"authenticationType", 1}, {"login", "bob"}, {"password", "typed"}, {"certificateIndex", "0001"}},
         {{57, "bob"}, {58, "typed"}},
         {11, 17, 55},
         [](const _Account &a) {
             // Changing to a login profile drops the certificate side: the slot in the map is not
             // sent, and the stored PIN is gone afterwards. The typed password takes the place of
             // the key password.
             EXPECT_EQ(a.authType, 1);
             EXPECT_EQ(a.userLogin, "bob");
             EXPECT_EQ(secretOf(a.password), "typed");
             EXPECT_EQ(a.pin.size(), 0u);
         }},
        {"unchanged name is no rename",
         {{"profileNewName", "office"}},
         {},
         {4},
         [](const _Account &a) { EXPECT_EQ(a.name, "office"); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tag);
        // A fresh home for each case, since the save changes the stored profile that the next case
        // starts from.
        PROFILES_IN_FRESH_HOME([&](Home &home) {
            storeOffice(home);
            RecordingModel model;
            QSignalSpy messages(&model, &ProfilesModel::showMessage);
            model.setCurrentProfile(0);
            EXPECT_TRUE(model.set(0, c.values));
            ASSERT_FALSE(model.sent.empty());
            const Sent &modify = model.sent[0];
            EXPECT_EQ(modify.command, 8);
            EXPECT_EQ(modify.text(3), std::optional<std::string>("office"));
            for (const auto &[id, value] : c.texts)
                EXPECT_EQ(modify.text(id), std::optional<std::string>(value)) << id;
            // Missing and empty are different things: an empty text clears the stored value, as
            // the proxy cases show, while a missing id leaves it alone. An empty secret slipping
            // into the command would therefore erase the saved one.
            for (int id : c.notSent)
                EXPECT_FALSE(modify.text(id).has_value() || modify.number(id).has_value()) << id;
            EXPECT_EQ(modify.number(39), std::optional<int>(1));
            EXPECT_EQ(lastMessage(messages).toStdString(), vrt::messages::account_modified());
            c.check(stored("office"));
            // The map never shows a stored secret.
            const QVariantMap map = model.get(0);
            // Follows from the rule on untyped secrets: the map returned after a save has these
            // fields empty, so passing it back to set() does not overwrite what is stored.
            for (const char *key : {"password", "keyPassword", "pin", "proxyPassword"})
                EXPECT_EQ(map[key].toString(), "") << key;
        });
    }
}

TEST(ProfilesModelSave, RenameCarriesTheConnectionEdits)
{
    PROFILES_IN_FRESH_HOME([](Home &home) {
        storeOffice(home);
        // Gives the first rename a name that is already in use.
        home.run(6, bagOf({{PT_ACCOUNT_NAME, "taken"}}));
        RecordingModel model;
        QSignalSpy renames(&model, &ProfilesModel::renameProfile);
        model.setCurrentProfile(0);
        // Both edits are still pending when the profile is renamed, so they have to survive a
        // refused rename and then reach the profile under its new name.
        model.addConnection(0, "d", "10.0.0.4", "443", 1, "");
        model.removeConnection(0, "a");

        model.setProfileName("taken");
        EXPECT_FALSE(model.set(0, {{"profileNewName", "taken"}}));
        EXPECT_EQ(renames.count(), 1);
        // Command 8 goes out and is refused, and the save stops there. The connection edits are
        // neither sent nor forgotten.
        EXPECT_EQ(model.commands(), std::vector<int>{8});

        model.setProfileName("");
        EXPECT_TRUE(model.set(0, {{"profileNewName", "renamed"}}));
        _Account old("office");
        // GetAccount() returns something other than 0 for a name it does not find, so this shows
        // that the old profile is gone and not copied.
        EXPECT_NE(Config(kCfg).GetAccount(old), 0);
        // The second save applied both edits from before the refusal: "a" is removed and "d"
        // stands at the end.
        EXPECT_EQ(connectionNames("renamed"), (std::vector<std::string>{"b", "c", "d"}));
        for (const auto &s : model.sent) {
            // Commands 18 to 20 work on connections and name the owner in id 63. By then command 8
            // has renamed the profile, so the old name would point to nothing.
            if (s.command >= 18 && s.command <= 20) {
                EXPECT_EQ(s.text(63), std::optional<std::string>("renamed")) << s.command;
            }
        }
        EXPECT_FALSE(model.checkNameIsFree("renamed"));
        EXPECT_TRUE(model.checkNameIsFree("office"));
    });
}

TEST(ProfilesModelSave, ReorderMovesWithoutDeleting)
{
    // The same moves run twice: once with the engine doing the work, and once with command 19
    // refused, to see that a failed reorder costs no connection.
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "the engine refuses the moves" : "the moves go through");
        PROFILES_IN_FRESH_HOME([&](Home &home) {
            storeOffice(home);
            RecordingModel model;
            QSignalSpy messages(&model, &ProfilesModel::showMessage);
            if (failing)
                model.refuse = [](int command, const HUI::ParameterBag &) -> std::optional<int> {
                    // Only the moves fail, with -4. The other commands still reach the engine.
                    return command == 19 ? std::optional<int>(-4) : std::nullopt;
                };
            model.setProfileLocked(true);
            model.setCurrentProfile(0);
            model.downConnection(0, 0); // b, a, c
            model.upConnection(0, 2);   // b, c, a
            EXPECT_TRUE(model.set(0, {}));
            model.setProfileLocked(false);

            // Command 20 deletes. A reorder made of deleting and adding again would lose a
            // connection if the second half failed, so none may be sent.
            EXPECT_EQ(model.timesSent(20), 0);
            // Counts the connections in the order they are sent. An 18 opens the next one and a 19
            // after it repeats the same position, so for b, c, a the id 70 must run 1, 2, 3.
            int position = 0;
            for (const auto &s : model.sent) {
                if (s.command == 18)
                    ++position;
                if (s.command == 18 || s.command == 19) {
                    EXPECT_EQ(s.number(70), std::optional<int>(position));
                }
            }
            EXPECT_EQ(position, 3);
            if (!failing) {
                EXPECT_EQ(connectionNames("office"), (std::vector<std::string>{"b", "c", "a"}));
                EXPECT_EQ(lastMessage(messages).toStdString(), vrt::messages::account_modified());
                // Leaves only this body; the loop outside goes on to the refusing run.
                return;
            }
            // Nothing lost, nothing moved, each refusal shown.
            EXPECT_EQ(connectionNames("office"), (std::vector<std::string>{"a", "b", "c"}));
            // Three of the messages are for the three refused connections, and the save adds one
            // more. "b" is reported first because it heads the new order.
            ASSERT_EQ(messages.count(), 4);
            EXPECT_EQ(messages[0][1].toString().toStdString(),
                      "Connection \"b\": " + vrt::messages::error_string(-4));
            // The order stays asked for: the next save tries it again.
            model.refuse = nullptr;
            model.setProfileLocked(true);
            // The map is empty and no move is repeated here, so the new order can only come from
            // what the model kept after the failed save.
            EXPECT_TRUE(model.set(0, {}));
            EXPECT_EQ(connectionNames("office"), (std::vector<std::string>{"b", "c", "a"}));
        });
    }
}

TEST(ProfilesModelRemove, DefaultProfileAndInvalidRows)
{
    PROFILES_IN_FRESH_HOME([](Home &home) {
        home.run(6, bagOf({{PT_ACCOUNT_NAME, "one"}}));
        home.run(6, bagOf({{PT_ACCOUNT_NAME, "two"}}));
        // Makes "two" the default, so that its removal below has to reset the default as well.
        home.run(12, bagOf({{PT_ACCOUNT_NAME, "two"}}));
        RecordingModel model;
        QSignalSpy messages(&model, &ProfilesModel::showMessage);
        // One shared list for three signals, because separate spies would give the counts but not
        // the order between them.
        std::vector<QString> order;
        QObject::connect(&model, &ProfilesModel::profilesChanged, [&] { order.push_back("profiles"); });
        QObject::connect(&model, &ProfilesModel::defaultProfileChanged, [&] { order.push_back("default"); });
        QObject::connect(&model, &ProfilesModel::defaultProfileIndexChanged, [&] { order.push_back("defaultIndex"); });

        // Row 2 is one past the last. For removePasswords() that means all profiles; here it is
        // refused, like -1, and nothing is sent.
        for (int row : {-1, 2}) {
            model.remove(row);
            EXPECT_EQ(messages.last()[0].toString(), "Profile deleting");
            EXPECT_EQ(messages.last()[1].toString(), "Invalid profile index");
        }
        EXPECT_TRUE(model.sent.empty());

        model.remove(1);
        // The change of rows is announced first, then the default's name and last its index.
        EXPECT_EQ(order, (std::vector<QString>{"profiles", "default", "defaultIndex"}));
        EXPECT_EQ(model.count(), 1);
        EXPECT_TRUE(model.defaultProfileName().isNull());
        EXPECT_EQ(messages.last()[1].toString(), "Profile has been deleted");
        // The default is cleared in the configuration too, not only in the model.
        EXPECT_EQ(defaultProfileName(), "");
        _Account gone("two");
        EXPECT_NE(Config(kCfg).GetAccount(gone), 0);
        // The removal needs just the profile name, id 3, and the user, id 8.
        EXPECT_EQ(model.sent[0].textIds(), (std::vector<int>{3, 8}));

        // A refusal keeps the row.
        model.refuse = [](int, const HUI::ParameterBag &) { return std::optional<int>(-1006); };
        model.remove(0);
        EXPECT_EQ(model.count(), 1);
        EXPECT_EQ(messages.last()[1].toString().toStdString(), vrt::messages::titled_error_string(-1006));
    });
}

TEST(ProfilesModelEdit, InMemoryFields)
{
    PROFILES_IN_FRESH_HOME([](Home &home) {
        home.run(6, bagOf({{PT_ACCOUNT_NAME, "one"}}));
        RecordingModel model;
        // Each value is written under `key` and read back under `mapKey`. Only the port past 16
        // bits comes back changed: 70000 - 65536 is 4464. The last name is not ASCII and must come
        // back whole.
        struct Case {
            const char *key;
            QVariant value;
            const char *mapKey;
            QVariant shown;
        } cases[] = {
            {"remotePort", 70000, "remotePort", 4464},
            {"localPort", 7600, "localPort", 7600},
            {"versionAs", 3, "versionAs", 3},
            {"attemptsCount", 9, "attemptsCount", 9},
            {"authenticationType", 1, "authenticationType", 1},
            {"login", "carol", "login", "carol"},
            {"address", "10.1.1.1", "address", "10.1.1.1"},
            {"profileName", "Профиль", "profileName", "Профиль"},
        };
        for (const auto &c : cases) {
            EXPECT_TRUE(model.setProperty(0, c.key, c.value)) << c.key;
            // Compared as text, so numbers and strings can share one table.
            EXPECT_EQ(model.get(0)[c.mapKey].toString(), c.shown.toString()) << c.key;
        }
        // "note" belongs to a connection and is no field of a profile. The row must exist as well:
        // -1 does not stand for the new profile here.
        EXPECT_FALSE(model.setProperty(0, "note", "x"));
        EXPECT_FALSE(model.setProperty(1, "login", "x"));
        EXPECT_FALSE(model.setProperty(-1, "login", "x"));

        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // Role 259 cannot be written, while 258 is the name. The spy below must see one change, so
        // the refused write may not signal.
        EXPECT_FALSE(model.setData(model.index(0, 0), "x", 259));
        // QStringLiteral keeps the zero character and the four letters behind it. The model cuts
        // the name there, so only "new" remains.
        EXPECT_TRUE(model.setData(model.index(0, 0), QStringLiteral("new\0tail"), 258));
        EXPECT_EQ(model.getProfileName(0), "new");
        EXPECT_EQ(changed.count(), 1);
        EXPECT_TRUE(model.sent.empty());
        // The edited port 4464 lives in the model only. With no command sent, the configuration
        // still has 4433.
        EXPECT_EQ(stored("one").params.serverPort, 4433);
    });
}

} // namespace profiles_model_saving_test
