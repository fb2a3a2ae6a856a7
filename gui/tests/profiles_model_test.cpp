// The profiles model's list, roles and maps over profiles that the engine's
// commands wrote into a fresh home.
#include "profiles_model_home.h"

#include "cert_model_pki.h"
#include "cert_stores.h"
#include "log_capture.h"

#include "messages/formatted.h"
#include "utils/utils.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace profiles_model_test {

using namespace profileshome;
using namespace UserInterface;

namespace {

// The key fields and texts of one profile's map.
struct MapCase {
    // Rows are looked up by this name and not by position, so the order of the cases need not
    // match the order of the file.
    const char *profile;
    // A chosen part of the map's keys; the rest are covered just by the size check on the whole
    // map.
    std::vector<std::pair<const char *, QVariant>> expected;
};

// Runs the action with three recording slots attached and returns the names of the signals in the
// order they arrived. A signal emitted after the action returns is not recorded, so this suits
// signals sent during the call itself.
std::vector<QString> signalOrder(ProfilesModel &model, const std::function<void()> &action)
{
    std::vector<QString> order;
    // Context object of the three connections. Its destruction at the end of the function breaks
    // them, so no slot can write to the local list after the call, although the model lives on.
    QObject watcher;
    QObject::connect(&model, &ProfilesModel::profilesChanged, &watcher, [&] { order.push_back("profiles"); });
    QObject::connect(&model, &ProfilesModel::defaultProfileChanged, &watcher, [&] { order.push_back("default"); });
    QObject::connect(&model, &ProfilesModel::defaultProfileIndexChanged, &watcher,
                     [&] { order.push_back("defaultIndex"); });
    action();
    return order;
}

} // namespace

// Six profiles go in through engine commands and come back through the model's maps, which ties
// the stored fields to the keys, defaults and texts that the panel reads.
TEST(ProfilesModelMaps, FieldsOfProfilesTheEngineWrote)
{
    PROFILES_IN_FRESH_HOME([](Home &home) {
        // Key metadata with only a storage type 5 and a key index 3.
        const int usb = storeCertificate("a", {record(2, le32(5)), record(0, le32(3))});
        // A folder key with its device, container and full name.
        const int folder = storeCertificate(
            "b", {record(2, le32(1)), record(1, "\x0a\x1b"), record(3, "box"), record(4, "\\\\.\\folder\\box")});
        // Must pass before the slots are formatted: a failed store returns a negative number, and
        // -1 would print as "ffffffff", cut to seven digits by the buffer, and name a wrong slot.
        ASSERT_GE(usb, 0);
        ASSERT_GE(folder, 0);
        // A profile refers to its certificate by the slot as at least four lower-case hex digits,
        // so slot 10 is written "000a".
        char usbSlot[8], folderSlot[8];
        std::snprintf(usbSlot, sizeof usbSlot, "%04x", usb);
        std::snprintf(folderSlot, sizeof folderSlot, "%04x", folder);

        // Command 6 stores a profile; text fields go in the first list, numbers in the second. No
        // version is given here, and the map then reports versionAs 4.
        home.run(6, bagOf({{PT_ACCOUNT_NAME, "usb"}, {PT_SERVER_ADDRESS, "10.0.0.1"}, {PT_CERT_INDEX, usbSlot}},
                          {{PT_AUTH_TYPE, 0}}));
        storeWithSecrets(home, "folder", folderSlot, "10.0.0.2");
        home.run(6, bagOf({{PT_ACCOUNT_NAME, "older"}, {PT_SERVER_ADDRESS, "10.0.0.3"}, {PT_CERT_INDEX, "zz"}},
                          {{PT_AUTH_TYPE, 0}, {PT_RAS_VERSION, 3}, {PT_SERVER_PORT, 5000}}));
        // Differs from "older" in its connection type: 1 must come out as protocol 1, where
        // "older", which names no type, yields 0.
        home.run(6, bagOf({{PT_ACCOUNT_NAME, "older-tcp"}, {PT_SERVER_ADDRESS, "10.0.0.5"}},
                          {{PT_RAS_VERSION, 3}, {PT_CONNECTION_TYPE, 1}}));
        home.run(6, bagOf({{PT_ACCOUNT_NAME, "login"},
                           {PT_SERVER_ADDRESS, "10.0.0.4"},
                           {PT_USER_LOGIN, "alice"},
                           {PT_LOGIN_PASSWORD, "login-secret"}},
                          {{PT_AUTH_TYPE, 1}, {PT_SAVE_PASSWORD, 1}}));
        // Has neither server nor certificate. No case below looks at its map, but it must still be
        // listed, as the count of six shows.
        home.run(6, bagOf({{PT_ACCOUNT_NAME, "bare"}}, {{PT_AUTH_TYPE, 0}}));

        // Attached before the model exists, so the conversion message is caught whether it is
        // written while the list loads or while a map is built.
        auto capture = std::make_shared<vrt::test::CaptureTarget>("profiles");
        vrt::log::add_target(capture);
        RecordingModel model;
        ASSERT_EQ(model.count(), 6);

        // Storage type 5 appears under this name in two texts. With no container record, the key
        // index takes the container's place: 3 becomes "/0003".
        const QString usbKind = QStringLiteral("USB or System path");
        // Passwords and PINs come back as empty text, with a hasStored flag telling that one is
        // kept. For "folder", type 1 reads "System", so container "box" gives "System/box" and
        // device bytes 0A 1B give "System [0A:1B]".
        const MapCase cases[] = {
            {"usb",
             {{"certificate", "Profile User A"},
              {"certificateIndex", usbSlot},
              {"keyStorageType", 5},
              {"keyIndex", 3},
              {"keyContainer", usbKind + "/0003"},
              {"deviceId", usbKind + " [53:79:73:74:65:6D]"},
              {"fqcn", ""},
              {"versionAs", 4u},
              {"protocol", 1},
              {"address", ""}, // a newer profile's server is its connection
              {"hasStoredPassword", false},
              {"hasStoredKeyPassword", false},
              {"hasStoredPin", false},
              {"useProxyServer", false}}},
            {"folder",
             {{"certificate", "Profile User B"},
              {"keyStorageType", 1},
              {"keyIndex", -1},
              {"keyContainer", "System/box"},
              {"deviceId", "System [0A:1B]"},
              {"fqcn", "\\\\.\\folder\\box"},
              {"protocol", 1},
              {"keyPassword", ""},
              {"pin", ""},
              {"password", ""},
              {"hasStoredPassword", true},
              {"hasStoredKeyPassword", true},
              {"hasStoredPin", true},
              {"useProxyServer", true},
              {"proxyAddress", "192.0.2.8"},
              {"proxyPort", 3128},
              {"authentification", "basic"},
              {"proxyLogin", "proxyuser"},
              {"proxyPassword", ""}}},
            {"older",
             {{"certificate", ""},
              {"certificateIndex", "zz"},
              {"keyIndex", -1},
              {"keyStorageType", 0},
              {"keyContainer", ""},
              {"deviceId", ""},
              {"versionAs", 3u},
              {"protocol", 0},
              {"address", "10.0.0.3"},
              {"remotePort", 5000}}},
            {"older-tcp", {{"versionAs", 3u}, {"protocol", 1}}},
            {"login",
             {{"authenticationType", 1},
              {"login", "alice"},
              {"password", ""},
              {"hasStoredPassword", true},
              {"hasStoredKeyPassword", false},
              {"isPassword", false},
              {"isDefault", false}}},
        };
        for (const auto &c : cases) {
            // Stays -1 when no row has the name, which the assertion after the search turns into a
            // failure before the map is read.
            int row = -1;
            for (int r = 0; r < model.count(); ++r)
                if (model.getProfileName(r) == c.profile)
                    row = r;
            ASSERT_GE(row, 0) << c.profile;
            const QVariantMap map = model.get(row);
            // The size is the same for older, newer, certificate and login profiles: a field
            // without a value is present and empty, not left out. A key added to the map needs
            // this number changed.
            EXPECT_EQ(map.size(), 33) << c.profile;
            for (const auto &[key, value] : c.expected) {
                // Checked before the value because a missing key reads as an invalid QVariant,
                // whose text is empty and would pass for an expected "".
                ASSERT_TRUE(map.contains(key)) << c.profile << " " << key;
                // Compared as text, so int, unsigned and bool values need not have the same
                // QVariant type: 4u and 4 both read "4".
                EXPECT_EQ(map[key].toString(), value.toString()) << c.profile << " " << key;
            }
        }
        // A bad index is reported in the log and does not spoil the row: "older" still returns
        // "zz" as its index, with key index -1 and empty certificate, container and device texts.
        bool logged = false;
        for (const auto &r : capture->records())
            logged = logged || r.text.find("Cannot convert certificate index from string to int") != std::string::npos;
        EXPECT_TRUE(logged);

        // A connection map of the newer profile: the profile's own server.
        const QVariantList connections = model.get(0)["connections"].toList();
        // Row 0 is "usb", the first profile written. The assertion also guards the access to the
        // first element below.
        ASSERT_EQ(connections.size(), 1);
        const QVariantMap own = connections[0].toMap();
        EXPECT_EQ(own.size(), 7);
        EXPECT_EQ(own["address"].toString(), "10.0.0.1");
        // Neither the port nor the number of attempts was in the command, so 443 and 5 are the
        // defaults filled in for the profile's own server.
        EXPECT_EQ(own["tcpPort"].toInt(), 443);
        EXPECT_EQ(own["protocol"].toInt(), 1);
        EXPECT_EQ(own["attemptsCount"].toInt(), 5);

        // Rows outside the list.
        EXPECT_TRUE(model.get(6).isEmpty());
        // Six profiles occupy rows 0 to 5, so 6 is the first row past the end. Row -1 is a special
        // case for get(), which answers it with the map of a new profile.
        EXPECT_EQ(model.getProfileName(-2), "");
        EXPECT_EQ(model.getProfileName(6), "");
    });
}

TEST(ProfilesModelMaps, NewProfileMapAndKeyProperties)
{
    PROFILES_IN_FRESH_HOME([](Home &) {
        RecordingModel model;
        // Row -1 asks for the values a new profile starts with; it works in a home that holds no
        // profiles.
        const QVariantMap fresh = model.get(-1);
        const std::vector<std::pair<const char *, QVariant>> expected{
            {"profileName", "NewProfile"}, {"versionAs", 4},      {"remotePort", 443},   {"localPort", 7500},
            {"attemptsCount", 5},          {"waitInterval", 10},  {"timeToDisconnect", 0}, {"protocol", 1},
            {"authenticationType", 0},     {"keyStorageType", -1}, {"keyIndex", -1},     {"isDefault", false},
            {"hasStoredPassword", false},  {"isPassword", false}, {"address", ""},       {"pin", ""}};
        for (const auto &[key, value] : expected)
            EXPECT_EQ(fresh[key], value) << key;
        // A new profile has no server yet, so its list is empty, while a stored newer profile
        // lists its own server as the first connection.
        EXPECT_TRUE(fresh["connections"].toList().isEmpty());

        // Every key property names the key text of the maps.
        const QMetaObject *meta = model.metaObject();
        int keys = 0;
        // Starting at propertyOffset() leaves out the properties inherited from the base classes
        // of the described class, which would otherwise disturb the count.
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const QMetaProperty p = meta->property(i);
            // Constant properties are the ones that carry key texts; a writable one such as
            // defaultProfile is passed over.
            if (p.isConstant()) {
                ++keys;
                EXPECT_FALSE(p.read(&model).toString().isEmpty()) << p.name();
            }
        }
        // A new key property needs this number raised, and one that lost its CONSTANT mark would
        // lower it.
        EXPECT_EQ(keys, 40);
        // A property's name may differ from the key it holds, as in these three. The key text is
        // what has to match the maps.
        EXPECT_EQ(model.property("address_ras").toString(), "address");
        EXPECT_EQ(model.property("proxy_authentification").toString(), "authentification");
        EXPECT_EQ(model.property("is_def_password").toString(), "isPassword");
    });
}

// Covers the list side of the model: role numbers, the texts of three kinds of profile, and the
// default set by a command.
TEST(ProfilesModelRoles, NamesDataAndStatusTexts)
{
    PROFILES_IN_FRESH_HOME([](Home &home) {
        home.run(6, bagOf({{PT_ACCOUNT_NAME, "login"}, {PT_SERVER_ADDRESS, "10.0.0.4"}, {PT_USER_LOGIN, "alice"}},
                          {{PT_AUTH_TYPE, 1}}));
        home.run(18, bagOf({{PT_OWNER_ACCOUNT, "login"}, {PT_SERVER_ADDRESS, "10.0.0.5"}, {PT_ACCOUNT_NAME, "two"}}));
        home.run(6, bagOf({{PT_ACCOUNT_NAME, "nowhere"}}, {{PT_AUTH_TYPE, 0}}));
        // Certificate authentication without a certificate: the server is present, so the status
        // comes from the missing certificate, code -1205.
        home.run(6, bagOf({{PT_ACCOUNT_NAME, "unbound"}, {PT_SERVER_ADDRESS, "10.0.0.6"}}, {{PT_AUTH_TYPE, 0}}));
        // Command 12 makes the named profile the default.
        home.run(12, bagOf({{PT_ACCOUNT_NAME, "login"}}));

        RecordingModel model;
        // Checks the model's general consistency on construction and on its later signals. In this
        // mode a violation is written as a warning and does not fail the test. Declared after the
        // model, it is destroyed first.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
        const auto names = model.roleNames();
        EXPECT_EQ(names.size(), 4);
        // Role numbers are written out so that a shift in the enumeration shows here. Qt::UserRole
        // is 256, so the names start at UserRole + 2.
        EXPECT_EQ(names.value(258), "name");
        EXPECT_EQ(names.value(259), "address");
        EXPECT_EQ(names.value(260), "status");
        EXPECT_EQ(names.value(261), "isDefault");
        EXPECT_FALSE(names.contains(257));
        EXPECT_EQ(model.columnCount(QModelIndex()), 3);

        struct Row {
            const char *name;
            const char *address;
            std::string status;
            bool isDefault;
        } rows[] = {
            {"login", "10.0.0.4; 10.0.0.5", "Valid", true},
            {"nowhere", "", "Access server address is empty", false},
            {"unbound", "10.0.0.6", vrt::messages::profile_status(-1205), false},
        };
        ASSERT_EQ(model.rowCount(), 3);
        for (int r = 0; r < 3; ++r) {
            // A profile that a command changed moves to the end of the file.
            int row = 0;
            // Ends at 3 if the name is absent, and the assertion below then stops the test before
            // an index outside the list is made.
            while (row < 3 && model.getProfileName(row) != rows[r].name)
                ++row;
            ASSERT_LT(row, 3) << rows[r].name;
            const QModelIndex index = model.index(row, 0);
            EXPECT_EQ(model.data(index, 258).toString(), rows[r].name);
            EXPECT_EQ(model.data(index, 259).toString(), rows[r].address) << rows[r].name;
            EXPECT_EQ(model.data(index, 260).toString().toStdString(), rows[r].status) << rows[r].name;
            EXPECT_EQ(model.data(index, 261).toBool(), rows[r].isDefault) << rows[r].name;
            // 257 and 262 lie just outside the named roles. DisplayRole is empty too, so a view
            // must ask for the named roles to show text.
            for (int role : {257, 262, int(Qt::DisplayRole)})
                EXPECT_FALSE(model.data(index, role).isValid()) << role;
        }
        EXPECT_EQ(model.defaultProfileName(), "login");
        EXPECT_EQ(model.getProfileName(model.getDefaultProfileIndex()), "login");
    });
}

// Rows that share a certificate share its check, and the answer is kept
// between paints: a CRL stored meanwhile must still show at the next paint,
// with no reload of the list, as the engine's own check of the profile says.
TEST(ProfilesModelRoles, CertificateStatusFollowsTheStoresWithoutAReload)
{
    if (vrt::test::certModelPki().empty())
        GTEST_SKIP() << "no GOST openssl for the fixtures";
    PROFILES_IN_FRESH_HOME([](Home &home) {
        const auto pki = [](const char *name) { return vrt::test::readBytes(vrt::test::certModelPki() + "/" + name); };
        vrt::test::makeStorageFolders();
        ASSERT_GE(vrt::test::importCa(pki("root.der")), 0);
        ASSERT_GE(vrt::test::importCa(pki("inter.der")), 0);
        ASSERT_GE(vrt::test::addRaw(CertStorage::CT_CRL, pki("rootCrl.der")), 0);
        // An older CRL of inter that revokes the user's certificate.
        ASSERT_GE(vrt::test::addRaw(CertStorage::CT_CRL, pki("interCrl9a.der")), 0);
        const int slot = vrt::test::addRaw(CertStorage::CT_USER, pki("user.der"));
        ASSERT_GE(slot, 0);
        {
            // A key record, without which the profile cannot connect.
            PContext ctx(vrt::test::rootContext());
            // The block closes this storage again before the profiles are written and the model is
            // built.
            std::unique_ptr<CertStorage> users(CertStorage::Open(ctx, CertStorage::CT_USER));
            CertMetadata meta({record(0, le32(1))});
            // The null test comes first, so a storage that failed to open fails the assertion and
            // is not dereferenced.
            ASSERT_TRUE(users && users->SetMeta(meta, slot, &ctx) == 0);
        }
        for (const char *name : {"one", "two"})
            home.run(6, bagOf({{PT_ACCOUNT_NAME, name},
                               {PT_CERT_INDEX, vrt::indexToString(slot)},
                               {PT_SERVER_ADDRESS, "10.0.0.1"}},
                              {{PT_AUTH_TYPE, 0}}));

        RecordingModel model;
        ASSERT_EQ(model.count(), 2);
        // Reads the status of each row as a view does when painting, and never calls refresh().
        const auto shown = [&] {
            std::vector<std::string> texts;
            for (int row = 0; row < model.count(); ++row)
                texts.push_back(model.data(model.index(row, 0), ProfilesModel::StatusRole).toString().toStdString());
            return texts;
        };
        // Asks the engine about "one" and repeats the answer, since "two" has the same slot,
        // server and authentication.
        const auto engineSays = [&] {
            const std::string text = vrt::messages::profile_status(home.engine->getProfileStatus(stored("one")));
            return std::vector<std::string>{text, text};
        };
        const std::vector<std::string> valid(2, vrt::messages::profile_status(0));

        const auto revoked = shown();
        EXPECT_EQ(revoked, engineSays());
        // Without this, a check that ignored the CRL on both sides would satisfy the comparison
        // with the engine.
        EXPECT_NE(revoked, valid);
        EXPECT_EQ(shown(), revoked);

        // inter's newer CRL, which revokes nothing, decides from now on.
        ASSERT_GE(vrt::test::addRaw(CertStorage::CT_CRL, pki("interCrl.der")), 0);
        // The model is read before the engine is asked, so the engine's own check cannot be what
        // brought the model up to date.
        EXPECT_EQ(shown(), valid);
        EXPECT_EQ(engineSays(), valid);

        // Without the CA above it the certificate has no chain.
        PContext ctx(vrt::test::rootContext());
        std::unique_ptr<CertStorage> cas(CertStorage::Open(ctx, CertStorage::CT_CA));
        ASSERT_TRUE(cas);
        std::list<int> caSlots;
        ASSERT_GE(cas->List(caSlots), 0);
        // The slots were collected beforehand, so deleting does not disturb the listing. Both root
        // and inter go.
        for (int i : caSlots)
            ASSERT_EQ(cas->Del(i), 0);
        const auto orphan = shown();
        EXPECT_EQ(orphan, engineSays());
        EXPECT_NE(orphan, valid);
    });
}

// The model keeps what it read of the user's certificate storage (the key
// records of every row, the certificate each status checks, the names of
// the certificates) while the storage stays as it was. A long-lived model
// must show, row by row, what a model made after each change shows and
// what the engine's own check of each profile says, whether or not it was
// reloaded in between.
TEST(ProfilesModelRoles, RowsFollowTheUserStorageWithOrWithoutAReload)
{
    if (vrt::test::certModelPki().empty())
        GTEST_SKIP() << "no GOST openssl for the fixtures";
    PROFILES_IN_FRESH_HOME([](Home &home) {
        const int a = storeCertificate("a", {record(2, le32(5)), record(0, le32(3))});
        const int b = storeCertificate("b", {record(2, le32(1)), record(3, "box")});
        ASSERT_GE(a, 0);
        ASSERT_GE(b, 0);
        // A certificate under stored CAs and current CRLs, bound to a key:
        // the one whose status is decided by its key record.
        const auto pki = [](const char *name) { return vrt::test::readBytes(vrt::test::certModelPki() + "/" + name); };
        vrt::test::makeStorageFolders();
        ASSERT_GE(vrt::test::importCa(pki("root.der")), 0);
        ASSERT_GE(vrt::test::importCa(pki("inter.der")), 0);
        ASSERT_GE(vrt::test::addRaw(CertStorage::CT_CRL, pki("rootCrl.der")), 0);
        ASSERT_GE(vrt::test::addRaw(CertStorage::CT_CRL, pki("interCrl.der")), 0);
        const int c = vrt::test::addRaw(CertStorage::CT_USER, pki("user.der"));
        ASSERT_GE(c, 0);
        PContext ctx(vrt::test::rootContext());
        // Kept open for the whole test to change the storage behind the model's back. Declared
        // after the context, it is closed before the context goes.
        std::unique_ptr<CertStorage> users(CertStorage::Open(ctx, CertStorage::CT_USER));
        ASSERT_TRUE(users);
        {
            CertMetadata meta({record(0, le32(1))});
            ASSERT_EQ(users->SetMeta(meta, c, &ctx), 0);
        }
        const std::string slotA = vrt::indexToString(a), slotB = vrt::indexToString(b),
                          slotC = vrt::indexToString(c);
        // Two rows share slot a, "00ff" is slot 255, where nothing was stored, and "zz" cannot be
        // converted. With "login" below this makes seven rows.
        const std::pair<const char *, std::string> certificateProfiles[] = {
            {"a one", slotA}, {"a two", slotA}, {"b", slotB}, {"c", slotC}, {"missing", "00ff"}, {"bad", "zz"}};
        for (const auto &[name, slot] : certificateProfiles)
            home.run(6, bagOf({{PT_ACCOUNT_NAME, name}, {PT_SERVER_ADDRESS, "10.0.0.1"}, {PT_CERT_INDEX, slot}},
                              {{PT_AUTH_TYPE, 0}}));
        home.run(6, bagOf({{PT_ACCOUNT_NAME, "login"}, {PT_SERVER_ADDRESS, "10.0.0.2"}, {PT_USER_LOGIN, "alice"}},
                          {{PT_AUTH_TYPE, 1}}));

        struct Row {
            std::string status;
            QVariantMap map;
            bool operator==(const Row &o) const { return status == o.status && map == o.map; }
        };
        // Keyed by profile name, so two models can be compared without regard to row order. Names
        // must be distinct, or rows would overwrite each other.
        const auto rows = [](ProfilesModel &model) {
            std::map<std::string, Row> out;
            for (int row = 0; row < model.count(); ++row)
                out[model.getProfileName(row).toStdString()] = {
                    model.data(model.index(row, 0), ProfilesModel::StatusRole).toString().toStdString(),
                    model.get(row)};
            return out;
        };
        RecordingModel kept;
        ASSERT_EQ(kept.count(), 7);
        // Holds the long-lived model against one made on the spot, then each status against the
        // engine. The rows are returned so that a step can also check its own change; otherwise
        // all sides could agree on a stale value.
        const auto expectAsFresh = [&](const char *step) {
            SCOPED_TRACE(step);
            RecordingModel fresh;
            const auto shown = rows(kept);
            EXPECT_TRUE(shown == rows(fresh));
            for (const auto &[name, row] : shown)
                EXPECT_EQ(row.status, vrt::messages::profile_status(home.engine->getProfileStatus(stored(name))))
                    << name;
            return shown;
        };
        // Painted twice, as a view does.
        const auto first = expectAsFresh("first paint");
        EXPECT_TRUE(expectAsFresh("second paint") == first);
        EXPECT_EQ(first.at("a one").map["keyContainer"].toString(), "USB or System path/0003");
        // The starting point for c: valid while its key record exists, which gives the later
        // comparison its meaning.
        EXPECT_EQ(first.at("c").status, vrt::messages::profile_status(0));
        {
            // Type 2 with a container name replaces type 5 with index 3. No refresh follows, so
            // the rows must notice the rewritten records themselves.
            CertMetadata meta({record(2, le32(2)), record(3, "token box")});
            ASSERT_EQ(users->SetMeta(meta, a, &ctx), 0);
        }
        const auto rebound = expectAsFresh("key records of a rewritten");
        EXPECT_EQ(rebound.at("a two").map["keyContainer"].toString(), "PKCS11 Device/token box");

        // Removes the file directly, not through the storage object. The certificate, its CAs and
        // CRLs stay, so the changed status of c comes from the lost key record.
        ASSERT_EQ(unlink((users->baseFolder() + "/" + slotC + "/meta").c_str()), 0);
        const auto unbound = expectAsFresh("key records of c removed");
        EXPECT_NE(unbound.at("c").status, first.at("c").status);

        // Another certificate in a's slot: its name shows after a reload.
        const std::string der = readText(certificates() + "/b.der");
        const auto *derBytes = reinterpret_cast<const uint8_t *>(der.data());
        // Replace returns the slot it wrote. It has to be a again, because the two profiles still
        // refer to that number.
        ASSERT_EQ(users->Replace(a, SecContainer(derBytes, derBytes + der.size()), &ctx), a);
        kept.refresh();
        const auto replaced = expectAsFresh("a's certificate replaced");
        EXPECT_EQ(replaced.at("a one").map["certificate"].toString(), "Profile User B");

        // Profile "b" now points to an empty slot; its row stays in the list and must match a
        // fresh model.
        ASSERT_EQ(users->Del(b), 0);
        kept.refresh();
        expectAsFresh("b removed");
        kept.refresh();
        expectAsFresh("reloaded with nothing changed");
    });
}

TEST(ProfilesModelRefresh, SignalOrderLockAndEngineNotice)
{
    PROFILES_IN_FRESH_HOME([](Home &home) {
        home.run(6, bagOf({{PT_ACCOUNT_NAME, "one"}, {PT_SERVER_ADDRESS, "10.0.0.1"}}));
        home.run(6, bagOf({{PT_ACCOUNT_NAME, "two"}, {PT_SERVER_ADDRESS, "10.0.0.2"}}));
        RecordingModel model;
        EXPECT_EQ(model.defaultProfileName(), "");

        // A reload that finds nothing new says only that the list was read.
        EXPECT_EQ(signalOrder(model, [&] { EXPECT_EQ(model.refresh(), 0); }), std::vector<QString>{"profiles"});

        // Another front end makes "two" the default.
        home.run(12, bagOf({{PT_ACCOUNT_NAME, "two"}}));
        // The list is announced first, then the default's name, then its index, so a slot that
        // reacts to the new default has already been told of the new list.
        EXPECT_EQ(signalOrder(model, [&] { model.refresh(); }),
                  (std::vector<QString>{"profiles", "default", "defaultIndex"}));
        EXPECT_EQ(model.defaultProfileName(), "two");
        EXPECT_EQ(model.getDefaultProfileIndex(), 1);

        // While the panel holds the lock nothing is reloaded.
        home.run(6, bagOf({{PT_ACCOUNT_NAME, "three"}, {PT_SERVER_ADDRESS, "10.0.0.3"}}));
        model.setProfileLocked(true);
        // A locked refresh also returns 0, so the result does not tell whether the list was read;
        // the missing signals and the old count do.
        EXPECT_TRUE(signalOrder(model, [&] { EXPECT_EQ(model.refresh(), 0); }).empty());
        EXPECT_EQ(model.count(), 2);
        model.setProfileLocked(false);

        // The engine's notice reloads.
        EXPECT_EQ(signalOrder(model, [&] { emit home.engine->updateProfilesList(); }),
                  std::vector<QString>{"profiles"});
        EXPECT_EQ(model.count(), 3);
        // Reloading, whether called directly or started by the engine's notice, makes the model
        // send nothing.
        EXPECT_TRUE(model.sent.empty());

        // Writing the property stores and tells, nothing else.
        EXPECT_EQ(signalOrder(model, [&] { model.setProperty("defaultProfile", "one"); }),
                  std::vector<QString>{"default"});
        // Writing the value already held emits no signal.
        EXPECT_EQ(signalOrder(model, [&] { model.setProperty("defaultProfile", "one"); }), std::vector<QString>{});
        // The property changes the model's own value; the default stored in the home is still the
        // one that command 12 set.
        EXPECT_EQ(defaultProfileName(), "two");
    });
}

} // namespace profiles_model_test
