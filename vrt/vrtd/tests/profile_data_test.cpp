// Profile data: the key metadata of login accounts (Base64 records, location
// rules, rewritten records stored back into the account), key loading from
// the user's key folder and from a folder device of the storage library,
// the key checks against GOST certificates, and the key writes of a
// connection.
#include "ProfileData.h"

#include "key_records.h"
#include "vpn_fixture.h"

#include "config/secret_text.h"
#include "hui/seed_container.h"
#include "scripted_front_end.h"
#include "keystorage/key_storage.h"
#include "keystorage/storages_manager.h"
#include "softhsm.h"
#include "messages/error_codes.h"
#include "messages/formatted.h"
#include "storage_loader/storage_loader.h"

#include <sys/mount.h>

#include <cstring>

namespace profile_data_test {

namespace {

using vpnfx::der;
using vpnfx::keyFile;
using vpnfx::sec;
using vrt::ProfileData;

// Lowest byte first, whatever the machine's own byte order: 258 gives the bytes 2, 1, 0, 0.
std::string le32(uint32_t v)
{
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>(v >> (8 * i));
    return out;
}

// One metadata record is a 4-byte type, a 4-byte value length, then the value, so record(1, "abc")
// takes 8 + 3 = 11 bytes. Records follow each other without padding, which lets the tests join
// them with +.
std::string record(int32_t type, const std::string &value)
{
    return le32(static_cast<uint32_t>(type)) + le32(static_cast<uint32_t>(value.size())) + value;
}

std::string b64(const std::string &bytes)
{
    return vrt::config::base64Encode(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

std::string str(const SecContainer &c) { return std::string(c.begin(), c.end()); }

SecContainer secOf(const std::string &s)
{
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    return SecContainer(p, p + s.size());
}

// Only the account's fields are set here. The metadata and the key location stay at their defaults
// until loadEncodedMeta and parseMeta run, so the tests can see what each of the two steps
// changes.
std::shared_ptr<ProfileData> loginProfile(const std::string &keyMeta)
{
    auto p = std::make_shared<ProfileData>();
    p->account.authType = 1;
    p->account.keyMeta = keyMeta;
    return p;
}

TEST(ProfileKeyMeta, RecordsAndLocations)
{
    // The loop's <= makes one record more than kMaxMetaRecords, the smallest count that must be
    // refused.
    std::string many;
    for (size_t i = 0; i <= ProfileData::kMaxMetaRecords; ++i)
        many += record(9, "x");
    // loaded and parsed are the results of the two steps. The fields after them are the key
    // location expected once both have run, where -1 or an empty text means that no usable record
    // set it. In the cut case the header still announces 3 bytes while only 2 follow, so the value
    // becomes "ab".
    const struct {
        const char *what;
        std::string keyMeta;
        int loaded;
        std::vector<std::pair<int32_t, std::string>> records;
        int parsed;
        int32_t index, type;
        std::string fqcn, path;
    } cases[] = {
        {"an index alone: no storage type", b64(record(0, le32(5))), 0, {{0, le32(5)}}, -1121, 5, -1, "", ""},
        {"starts with =", "=" + b64(record(0, le32(5))), -1121, {}, -1121, -1, -1, "", ""},
        {"a length past the end is cut", b64(record(1, "abc").substr(0, 8 + 2)), 0, {{1, "ab"}}, -1121, -1, -1, "",
         "ab"},
        {"exactly 8 bytes: no record", b64(record(1, "")), 0, {}, -1121, -1, -1, "", ""},
        {"an index of 3 bytes is ignored", b64(record(0, std::string("\1\0\0", 3)) + record(2, le32(1))), 0,
         {{0, std::string("\1\0\0", 3)}, {2, le32(1)}}, -1121, -1, 1, "", ""},
        {"a storage type of 2 bytes is ignored", b64(record(0, le32(3)) + record(2, std::string("\1\0", 2))), 0,
         {{0, le32(3)}, {2, std::string("\1\0", 2)}}, -1121, 3, -1, "", ""},
        {"folder slot", b64(record(0, le32(3)) + record(2, le32(1)) + record(7, "kept")), 0,
         {{0, le32(3)}, {2, le32(1)}, {7, "kept"}}, 0, 3, 1, "", ""},
        {"container on a device; the later record wins",
         b64(record(4, "FS/a/1") + record(1, "dev") + record(2, le32(1)) + record(2, le32(5))), 0,
         {{4, "FS/a/1"}, {1, "dev"}, {2, le32(1)}, {2, le32(5)}}, 0, -1, 5, "FS/a/1", "dev"},
        {"more records than allowed", b64(many), -1121, {}, -1121, -1, -1, "", ""},
        {"too long a text", std::string(ProfileData::kMaxKeyMetaText + 4, 'A'), -1121, {}, -1121, -1, -1, "", ""},
    };
    // parseMeta runs even when loading failed: with no records it must return -1121 itself and
    // leave the location unset. The records are compared before parsing, because parsing may
    // rewrite them.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto p = loginProfile(c.keyMeta);
        EXPECT_EQ(c.loaded, p->loadEncodedMeta());
        std::vector<std::pair<int32_t, std::string>> got;
        // Unknown types such as 7, and values of the wrong size, must still be listed here:
        // parsing ignores them, but loading keeps them.
        for (const auto &r : p->metadata)
            got.emplace_back(r.type, str(r.value));
        EXPECT_EQ(c.records, got);
        EXPECT_EQ(c.parsed, p->parseMeta());
        EXPECT_EQ(c.index, p->keyIndex);
        EXPECT_EQ(c.type, p->keyStorageType);
        EXPECT_EQ(c.fqcn, p->fqcn);
        EXPECT_EQ(c.path, p->keyStoragePath);
    }
}

TEST(ProfileKeyMeta, RecordSetKeepsOrderAndRefusesDuplicates)
{
    // The third call repeats type and value and is dropped, while the fourth shares only the type
    // and is kept, giving 1a, 2b, 1c. Removing type 1 then takes out just the first match, leaving
    // 2b, 1c, and removing the absent type 6 changes nothing.
    ProfileData p;
    p.addMetaRecord({1, sec({'a'})});
    p.addMetaRecord({2, sec({'b'})});
    p.addMetaRecord({1, sec({'a'})});
    p.addMetaRecord({1, sec({'c'})});
    p.removeMetaRecord(1);
    p.removeMetaRecord(6);
    ASSERT_EQ(2u, p.metadata.size());
    EXPECT_EQ(2, p.metadata[0].type);
    EXPECT_EQ("c", str(p.metadata[1].value));
}

// A storage type 2 of an old index location becomes 1, and the login
// account's own KEY_META takes the rewritten records; no certificate slot
// does.
TEST(ProfileKeyMeta, RewrittenLoginMetadataGoesBackIntoTheAccount)
{
    vpnfx::isolated([] {
        _Account a("work");
        a.user = "root";
        a.authType = 1;
        // Index 2 with storage type 2 and no path or container name is the old form that parsing
        // turns into storage type 1.
        a.keyMeta = b64(record(0, le32(2)) + record(2, le32(2)));
        a.presenceMask = _Account::User | _Account::AuthType | _Account::KeyMeta;
        ASSERT_EQ(0, vpnfx::addRootAccount(a));
        // A second account naming certificate slot 0 is there to show that the rewrite touches
        // neither that account nor that slot.
        _Account other("other");
        other.cert = "0";
        other.presenceMask = _Account::Cert;
        ASSERT_EQ(0, vpnfx::addRootAccount(other));

        // The account is read back from the configuration, so the profile starts from what was
        // stored and not from the local object.
        ProfileData p;
        p.account = vpnfx::storedAccount("work");
        p.username = "root";
        ASSERT_EQ(0, p.loadEncodedMeta());
        EXPECT_EQ(0, p.parseMeta());
        EXPECT_EQ(1, p.keyStorageType);
        EXPECT_EQ(2, p.keyIndex);

        // A second profile loads the stored account afresh and does not parse it, so the value 1
        // seen below must have come from the configuration and not from the first profile's
        // memory.
        ProfileData reread;
        reread.account = vpnfx::storedAccount("work");
        ASSERT_EQ(0, reread.loadEncodedMeta());
        ASSERT_EQ(2u, reread.metadata.size());
        EXPECT_EQ(2, reread.metadata[1].type);
        EXPECT_EQ(le32(1), str(reread.metadata[1].value));
        PContext ctx(vpnfx::rootContext());
        std::unique_ptr<CertStorage> user(CertStorage::Open(ctx, CertStorage::CT_USER));
        CertMetadata meta{SecContainer()};
        ASSERT_TRUE(user);
        // Slot 0 must have no metadata at all: a successful read would mean that the login
        // account's records had been written to a certificate slot.
        EXPECT_NE(0, user->GetMeta(meta, 0));
        EXPECT_EQ("0", vpnfx::storedAccount("other").cert);
    });
}

TEST(ProfileInit, CertificateAccountWithoutSlotAndLoginAccountWithoutMeta)
{
    // An account of type 0 takes its key location from a certificate slot. With no slot named,
    // init ends with -1083, the same result as for a slot that holds no certificate.
    ProfileData p;
    _Account a("work");
    a.authType = 0;
    EXPECT_EQ(-1083, p.init(a, "", "", false, false));

    ProfileData login;
    a.authType = 1;
    a.password.assign(reinterpret_cast<const uint8_t *>("stored"), 6);
    // init fails for want of key metadata, yet the secrets and the store flags must already be
    // set. The empty password argument falls back on the account's stored password, while the PIN
    // comes from the argument. The flags true and false belong to the password and the PIN in that
    // order.
    EXPECT_EQ(-1121, login.init(a, "", "1234", true, false));
    VrtSecContainer plain;
    login.keyPassword.getPasswdContainer(plain);
    EXPECT_EQ("stored", std::string(plain.begin(), plain.end()));
    login.pin.getPasswdContainer(plain);
    EXPECT_EQ("1234", std::string(plain.begin(), plain.end()));
    EXPECT_TRUE(login.storeKeyPassword);
    EXPECT_FALSE(login.storePin);
}

TEST(ProfileInit, LoginAccountReadsTheSeedContainerTheEngineWrote)
{
    // The process id in the name keeps test processes that run at the same time from sharing one
    // semaphore.
    const std::string semaphore = "/vrt_sem_seed_" + std::to_string(getpid());
    vpnfx::isolated([&] {
        UserInterface::HUI::Options o;
        o.semaphore = semaphore;
        o.loadCrypto = false;
        vrt::test::ScriptedFrontEnd engine(o);
        const std::string given(vrt::seed::kSeedLength, 'q');
        // The seed is a known text of exactly the required length, so the bytes read back at the
        // end can be compared with it.
        engine.entropies.push_back({0, given});
        _Account a("login");
        a.user = "root";
        a.authType = 1;
        a.userLogin = "bob";
        // fillSeedInfo has to run first: it writes the seed container and leaves in the account
        // what init needs to find it.
        ASSERT_EQ(0, engine.fillSeedInfo(a, 4));

        ProfileData p;
        ASSERT_EQ(0, p.init(a, "", "", false, false));
        EXPECT_EQ(SEED_FS, p.keyStorageType);
        V4MaskedSecContainer seed(vrt::seed::kSeedLength);
        // The loaded key container is still in its file form. readSeed takes the masked seed out
        // of it, and body then gives the plain bytes for the comparison.
        ASSERT_TRUE(vrt::seed::readSeed(std::vector<char>(p.keyContainer.begin(), p.keyContainer.end()), seed));
        V4SecContainer plain;
        seed.body(plain);
        EXPECT_EQ(given, std::string(plain.bytes.begin(), plain.bytes.end()));
    });
    // A named semaphore outlasts the processes that used it, so it is removed here, after the
    // isolated body has ended.
    sem_unlink(semaphore.c_str());
}

// Keys in the user's key folder (slots by index) and on a folder device of
// the storage library (containers by full name).
class ProfileKeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without GOST support in openssl there are no test keys or certificates, so all tests of
        // this fixture are skipped.
        if (vpnfx::pki().empty())
            GTEST_SKIP() << "openssl without GOST";
        // Both forms hold the same user key under the password "right", which is also the password
        // that profile() sets. The sizes are checked because the tests build their short and
        // wrong-length keys around them: 500 and 700 bytes fall below 905, and 100 bytes is not
        // 120.
        container = vrt::test::pkcs15ContainerOf(keyFile("user"), "right");
        storedRecord = vrt::test::storedRecordOf(keyFile("user"), "right");
        ASSERT_EQ(905u, container.size());
        ASSERT_EQ(120u, storedRecord.size());
    }

    // Inside the isolated body: the storage library over `folder`.
    void openDevice()
    {
        // The library must be loaded before the folder is registered, and the device list
        // refreshed after that, or the folder would not be found among the devices.
        LoadStorageLibrary();
        ASSERT_TRUE(isStorageLoaded());
        ASSERT_EQ(1, StorageDeviceAddPath(folder.path().c_str()));
        unsigned int count = 0;
        ASSERT_EQ(1, StorageDevicesRefreshList(&count));
        // The handle serves as the loop's cursor: null asks for the first device, and each call
        // replaces it with the next one until the result is no longer 1.
        for (void *d = nullptr; StorageDeviceGetNext(&d) == 1;) {
            char *name = nullptr, *id = nullptr;
            // The library allocates the name and the id, so both go back through its own free
            // function. The id is copied into deviceId before it is released.
            ASSERT_EQ(1, StorageDeviceGetName(d, &name));
            if (folder.path() == name && StorageDeviceGetId(d, &id) == 1) {
                device = d;
                deviceId = id;
                StorageFunctionFreeMemory(id);
            }
            StorageFunctionFreeMemory(name);
        }
        // The handle stays null when no listed device bears the folder's path, and addToDevice
        // could not work then.
        ASSERT_NE(nullptr, device);
    }

    // Stores the key bytes with the name appended directly after them, and returns the full
    // container name that Add fills in. Profiles use that name to find the key again. It needs the
    // handle from openDevice.
    std::string addToDevice(const std::vector<char> &blob, const std::string &name)
    {
        KeyStorage drive("", "", DEVICE_PATH_STORAGE);
        std::vector<char> data = blob;
        data.insert(data.end(), name.begin(), name.end());
        SecContainer bytes = sec(data);
        std::string fqcn;
        EXPECT_EQ(0, drive.Add(bytes, "", device, name, fqcn));
        return fqcn;
    }

    // Gives the number of the slot that the storage chose, or a negative value on failure. As on a
    // device, the name simply follows the key bytes, so loading has to know where the key ends.
    static int addSlot(const std::vector<char> &blob, const std::string &name)
    {
        PContext ctx(vpnfx::rootContext());
        std::unique_ptr<KeyStorage> s(KeyStorage::Open(ctx, "", "", DEVICE_PATH));
        std::vector<char> data = blob;
        data.insert(data.end(), name.begin(), name.end());
        SecContainer bytes = sec(data);
        return s ? s->Add(bytes) : -1;
    }

    // Returns the slot as stored, with any name behind the key, so a test can check that an update
    // left the name in place. The result is empty when the key folder cannot be opened.
    static SecContainer slotBytes(int index)
    {
        PContext ctx(vpnfx::rootContext());
        std::unique_ptr<KeyStorage> s(KeyStorage::Open(ctx, "", "", DEVICE_PATH));
        SecContainer out;
        if (s)
            s->Get(out, index, -1);
        return out;
    }

    // Builds a profile with its key location already set, so that loadKey, storeKey and updateKey
    // can be tested without account metadata. Keys in the user's folder are named by index; keys
    // on a device or token take -1 there and are named by path and fqcn instead.
    static std::shared_ptr<ProfileData> profile(int type, int version, int index, const std::string &path = "",
                                                const std::string &fqcn = "")
    {
        auto p = std::make_shared<ProfileData>();
        p->username = "root";
        p->account.user = "root";
        p->account.name = "work";
        p->account.params.rasVersion = static_cast<uint32_t>(version);
        p->keyStorageType = type;
        p->keyIndex = index;
        p->keyStoragePath = path;
        p->fqcn = fqcn;
        p->keyPassword.assign(reinterpret_cast<const uint8_t *>("right"), 5);
        // With a pause this short, cases whose key medium is absent do not slow the test down.
        p->mediaRetryPause = std::chrono::milliseconds(1);
        return p;
    }

    std::vector<char> container, storedRecord;
    vrt::test::TempDir folder;
    // The handle belongs to the storage library and is not released here. It is of use only inside
    // the isolated body that called openDevice.
    void *device = nullptr;
    std::string deviceId;
};

TEST_F(ProfileKeys, LoadKeyFromSlotsAndDevices)
{
    vpnfx::isolated([&] {
        openDevice();
        // Created before any key is loaded, so a request for media made by one of the loads would
        // be caught.
        vpnfx::Notices notices;
        const std::string onDevice = addToDevice(container, "device key");
        const std::string recordOnDevice = addToDevice(storedRecord, "old key");
        const std::string shortOnDevice = addToDevice(std::vector<char>(500, 'x'), "short");
        const int slot = addSlot(container, "slot key");
        const int recordSlot = addSlot(storedRecord, "");
        const int shortSlot = addSlot(std::vector<char>(700, 'y'), "");
        ASSERT_GE(slot, 0);
        // The version decides which form is expected: 4 a PKCS#15 container, 3 the older 120-byte
        // record. Where the load succeeds, the expected key has no name behind it, although
        // "device key", "old key" and "slot key" were stored with theirs.
        const struct {
            const char *what;
            std::shared_ptr<ProfileData> p;
            int result;
            std::vector<char> key;
        } cases[] = {
            {"PKCS#15 container on a device", profile(DEVICE_PATH_STORAGE, 4, -1, deviceId, onDevice), 0, container},
            {"older record on a device", profile(DEVICE_PATH_STORAGE, 3, -1, deviceId, recordOnDevice), 0,
             storedRecord},
            {"short container on a device", profile(DEVICE_PATH_STORAGE, 4, -1, deviceId, shortOnDevice), -1085, {}},
            {"unknown container", profile(DEVICE_PATH_STORAGE, 4, -1, deviceId, "FS/" + deviceId + "/none"), -1085,
             {}},
            {"unknown device", profile(DEVICE_PATH_STORAGE, 4, -1, "no-such-device", onDevice), -1085, {}},
            {"PKCS#15 container in a slot", profile(DEVICE_PATH, 4, slot), 0, container},
            {"older record in a slot", profile(DEVICE_PATH, 3, recordSlot), 0, storedRecord},
            {"short slot", profile(DEVICE_PATH, 4, shortSlot), -1085, {}},
            {"empty slot", profile(DEVICE_PATH, 4, 77), -1085, {}},
            {"key media without the hardware module", profile(IBUTTON, 4, 0), -1085, {}},
        };
        // For a failed load the expected key is empty, so the loop also checks that no partial
        // bytes stay in the profile.
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(c.result, c.p->loadKey());
            EXPECT_EQ(str(sec(c.key)), str(c.p->keyContainer));
        }
        // A login account's seed container loads; other bytes do not.
        EXPECT_EQ(0, profile(DEVICE_PATH, 4, slot)->loadSeed());
        EXPECT_EQ(-1085, profile(DEVICE_PATH, 4, shortSlot)->loadSeed());
        // No media was asked for.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The short wait gives a late notice time to arrive; without it the list might be empty
        // only because nothing had come through yet.
        EXPECT_TRUE(notices.texts(REPLY_INFO_TYPE).empty());
        UnloadStorageLibrary();
    });
}

// A certificate account from its slot to its checked key: the slot's
// metadata name a key slot of the user's key folder.
TEST_F(ProfileKeys, CertificateAccountInit)
{
    vpnfx::isolated([&] {
        // The key goes in first, because the certificate's metadata have to carry the slot number
        // that the key folder gave it.
        const int keySlot = addSlot(container, "work key");
        ASSERT_GE(keySlot, 0);
        PContext ctx(vpnfx::rootContext());
        std::unique_ptr<CertStorage> user(CertStorage::Open(ctx, CertStorage::CT_USER));
        ASSERT_TRUE(user);
        const int certSlot = user->Add(der("user"), &ctx);
        ASSERT_GE(certSlot, 0);
        // These two records are what ties the certificate to its key: the slot index, and the
        // storage type that says the index counts in the user's key folder.
        CertMetadata meta(std::vector<CertMetadata::Record>{{ProfileData::MetaIndex, secOf(le32(static_cast<uint32_t>(keySlot)))},
                                                            {2, secOf(le32(DEVICE_PATH))}});
        ASSERT_EQ(0, user->SetMeta(meta, certSlot, &ctx));

        _Account a("work");
        a.user = "root";
        a.authType = 0;
        a.params.rasVersion = 4;
        char hex[16];
        // The account names its certificate slot in hexadecimal, so slot 10 is written as "a".
        std::snprintf(hex, sizeof hex, "%x", certSlot);
        a.cert = hex;
        ProfileData right;
        // One call covers the whole path: certificate slot, metadata, key slot, and the check of
        // the key against the certificate with the given password.
        EXPECT_EQ(0, right.init(a, "right", "", false, false));
        EXPECT_EQ(keySlot, right.keyIndex);
        EXPECT_EQ(str(sec(container)), str(right.keyContainer));
        EXPECT_EQ(str(der("user")), str(right.certificate));
        ProfileData wrong;
        // The key is found as before, but the password does not open it, which gives -1086 and not
        // the missing-certificate result.
        EXPECT_EQ(-1086, wrong.init(a, "wrong", "", false, false));
        // Hexadecimal 7f is slot 127, where no certificate was stored.
        a.cert = "7f";
        ProfileData missing;
        EXPECT_EQ(-1083, missing.init(a, "right", "", false, false));
    });
}

TEST_F(ProfileKeys, UsagePeriodNotices)
{
    vpnfx::isolated([&] {
        // The limit is inclusive: with 14 set, a key that ends in 14 days brings a notice, and one
        // that ends in 15 does not.
        vpnfx::writeGeneralSettings("{\"keys_warning_expiration_days\": 14}");
        // An empty notice means that none may be sent. Result 0 can go with a notice, since a key
        // close to its end still works, while each failing result comes with the text for its
        // code.
        const struct {
            const char *what;
            SecContainer cert;
            int result;
            std::string notice;
        } cases[] = {
            {"ends in 14 days", der("userSoon14"), 0, "Private key of the user certificate will expire in 14 days"},
            {"ends in 15 days: only logged", der("userSoon15"), 0, ""},
            {"ended a minute ago", der("userEnded"), -1055, vrt::messages::cert_status(-1055)},
            {"starts tomorrow", der("userNotYet"), -1054, vrt::messages::cert_status(-1054)},
            {"no usage period: 15 months from the start", der("user"), 0, ""},
            {"no certificate", sec({'x'}), -1053, vrt::messages::cert_status(-1053)},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            // A new collector for each case keeps the notice of one case from being counted in the
            // next.
            vpnfx::Notices notices;
            ProfileData p;
            p.certificate = c.cert;
            EXPECT_EQ(c.result, p.checkKeyUsagePeriod());
            if (c.notice.empty()) {
                // Nothing signals the absence of a notice, so the test waits a moment before it
                // looks at the list.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                EXPECT_TRUE(notices.texts(REPLY_INFO_TYPE).empty());
            } else {
                ASSERT_TRUE(notices.waitFor(1));
                EXPECT_EQ(std::vector<std::string>{c.notice}, notices.texts(REPLY_INFO_TYPE));
            }
        }
    });
}

TEST_F(ProfileKeys, PrivateKeyChecksOfBothProtocols)
{
    const std::vector<char> otherContainer = vrt::test::pkcs15ContainerOf(keyFile("other"), "right");
    const std::vector<char> otherRecord = vrt::test::storedRecordOf(keyFile("other"), "right");
    // A key that does not belong to the certificate gives -1086 for a version 4 container, the
    // same as a wrong password, but has its own result, -1056, for a version 3 record. Version 5
    // accepts even ten stray bytes with a wrong password, because only versions 3 and 4 are
    // checked.
    const struct {
        const char *what;
        int version;
        std::vector<char> key;
        const char *password;
        int result;
    } cases[] = {
        {"newer key, right password", 4, container, "right", 0},
        {"newer key, wrong password", 4, container, "wrong", -1086},
        {"newer key of another certificate", 4, otherContainer, "right", -1086},
        {"older key, right password", 3, storedRecord, "right", 0},
        {"older key, wrong password", 3, storedRecord, "wrong", -1086},
        {"older key of another certificate", 3, otherRecord, "right", -1056},
        {"older key of a wrong length", 3, std::vector<char>(100, 'z'), "right", -1086},
        {"another protocol is not checked", 5, std::vector<char>(10, 'z'), "wrong", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The location given here plays no part: the key bytes are put straight into the profile
        // and nothing is loaded from slot 0.
        auto p = profile(DEVICE_PATH, c.version, 0);
        p->certificate = der("user");
        p->keyContainer = sec(c.key);
        p->keyPassword.assign(reinterpret_cast<const uint8_t *>(c.password), std::strlen(c.password));
        EXPECT_EQ(c.result, p->checkPrivateKey());
        // A rejected key is wiped; an accepted one is kept.
        EXPECT_EQ(c.result == 0, str(p->keyContainer) == str(sec(c.key)));
    }
}

TEST_F(ProfileKeys, PasswordExpiryOfNewerKeys)
{
    // The remaining time is measured from the real present, so the shifts below land at chosen
    // distances from the expiry whatever day the test runs. A shift of left - 36 * 3600 leaves
    // 129600 seconds, a day and a half, which the notice reports as 1 whole day.
    const long left = KeyStorage::passwdEntropyRemainingSeconds(std::time(nullptr), false);
    const struct {
        const char *what;
        long shift;
        int result;
        std::string notice;
    } cases[] = {
        {"a day and a half before the password expires", left - 36 * 3600, 0,
         vrt::messages::key_password_critical(1)},
        {"a day after it expired (the entropy too, later)", left + 86400 + 400L * 86400, -1122,
         vrt::messages::titled_error_string(1122)},
    };
    vpnfx::isolated([&] {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            vpnfx::Notices notices;
            const std::time_t now = std::time(nullptr);
            // The clock function refers to now and to the current case, so it must be replaced
            // before either goes out of scope.
            KeyStorage::setClock([&] { return now + c.shift; });
            auto p = profile(DEVICE_PATH, 4, 0);
            p->certificate = der("user");
            p->keyContainer = sec(container);
            EXPECT_EQ(c.result, p->checkPrivateKey());
            // The default clock is put back before the assertions that follow, since a failing
            // ASSERT leaves the body at once and would skip a later reset.
            KeyStorage::setClock({});
            ASSERT_TRUE(notices.waitFor(1));
            const auto texts = notices.texts(REPLY_INFO_TYPE);
            ASSERT_FALSE(texts.empty());
            // Only the first notice is compared, so further ones may follow it.
            EXPECT_EQ(c.notice, texts.front());
        }
    });
}

TEST_F(ProfileKeys, KeyUpdatesOfAConnection)
{
    vpnfx::isolated([&] {
        const int slot = addSlot(storedRecord, "slot key");
        const int newerSlot = addSlot(container, "");
        ASSERT_GE(slot, 0);
        // The same key under the same password with a fresh salt, and another key.
        const std::vector<char> sameKey = vrt::test::storedRecordOf(keyFile("user"), "right");
        const std::vector<char> otherKey = vrt::test::storedRecordOf(keyFile("other"), "right");
        // The salt must make the bytes differ, or the checks below could not tell a completed
        // update from one that wrote nothing.
        ASSERT_NE(sameKey, storedRecord);

        auto p = profile(DEVICE_PATH, 3, slot);
        p->keyContainer = sec(storedRecord);
        // The new record opens with the password but holds a different key, so it is refused. Both
        // the slot and the copy in memory must keep the old key.
        EXPECT_EQ(-1110, p->updateKey(sec(otherKey)));
        EXPECT_EQ(str(sec(storedRecord)) + "slot key", str(slotBytes(slot)));
        EXPECT_EQ(str(sec(storedRecord)), str(p->keyContainer));

        p->keyPassword.assign(reinterpret_cast<const uint8_t *>("wrong"), 5);
        // With the wrong password the new record cannot be opened, so the result is the password
        // error -1086 and not -1110.
        EXPECT_EQ(-1086, p->updateKey(sec(sameKey)));
        p->keyPassword.assign(reinterpret_cast<const uint8_t *>("right"), 5);

        EXPECT_EQ(0, p->updateKey(sec(sameKey)));
        // Only the key part of the slot is replaced; the name stored behind it has to survive the
        // update.
        EXPECT_EQ(str(sec(sameKey)) + "slot key", str(slotBytes(slot)));
        EXPECT_EQ(str(sec(sameKey)), str(p->keyContainer));

        // A write the storage refuses is reported; the key stays as it was.
        auto q = profile(DEVICE_PATH, 4, newerSlot);
        q->keyContainer = sec(container);
        const std::string keys = Personals("root", "").keyDir;
        // A bind mount ignores the read-only flag when it is first made, so the folder is bound
        // onto itself and then remounted read-only. Permission bits would not do, as they do not
        // stop root from writing.
        ASSERT_EQ(0, mount(keys.c_str(), keys.c_str(), nullptr, MS_BIND, nullptr));
        ASSERT_EQ(0, mount(nullptr, keys.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr));
        const std::vector<char> renewed = vrt::test::pkcs15ContainerOf(keyFile("user"), "newer");
        EXPECT_EQ(-1110, q->updateKey(sec(renewed)));
        // updateKey may change the copy in memory only once the write has succeeded; otherwise the
        // profile would hold a key that its slot does not have.
        EXPECT_EQ(str(sec(container)), str(q->keyContainer));
        EXPECT_EQ(str(sec(container)), str(slotBytes(newerSlot)));
        EXPECT_NE(0, q->storeKey(reinterpret_cast<const uint8_t *>(renewed.data()), renewed.size()));
        // The folder has to be writable again for the successful storeKey below.
        ASSERT_EQ(0, umount(keys.c_str()));

        // The same call now succeeds. Unlike updateKey, storeKey writes only to the storage and
        // leaves keyContainer as it was.
        EXPECT_EQ(0, q->storeKey(reinterpret_cast<const uint8_t *>(renewed.data()), renewed.size()));
        EXPECT_EQ(str(sec(renewed)), str(slotBytes(newerSlot)));
        EXPECT_EQ(str(sec(container)), str(q->keyContainer));

        // Locations that are not known are refused before any storage opens.
        for (int type : {DEVICE_PKCS11, DEVICE_REG_PATH, DEVICE_SCARD, DEVICE_PATH_STORAGE})
            EXPECT_EQ(-1085, profile(type, 4, 3)->storeKey(reinterpret_cast<const uint8_t *>("k"), 1)) << type;
        // A key folder location needs a slot index, and -1 means that none is known.
        EXPECT_EQ(-1085, profile(DEVICE_PATH, 4, -1)->storeKey(reinterpret_cast<const uint8_t *>("k"), 1));
        EXPECT_EQ(-1085, profile(SEED_FS, 4, -1)->storeKey(reinterpret_cast<const uint8_t *>("k"), 1));
        EXPECT_EQ(-1085, profile(DEVICE_PATH, 4, -1)->updateKey(sec(container)));
        // An index does not name a key on a folder device: without a path and a full container
        // name the location is unknown, even with index 3.
        EXPECT_EQ(-1085, profile(DEVICE_PATH_STORAGE, 4, 3)->updateKey(sec(container)));
    });
}

// The PIN callback is a plain function and cannot capture anything, so the PIN reaches it through
// this variable. A test sets it before openToken, because listing the storages may already ask for
// the PIN.
std::string g_tokenPin;
int tokenPin(unsigned long, const char *, char *pin, unsigned int *length)
{
    // The PIN is handed over by length, without a closing zero. The library's buffer must have
    // room for it; both PINs used here have eight characters.
    std::memcpy(pin, g_tokenPin.data(), g_tokenPin.size());
    *length = static_cast<unsigned int>(g_tokenPin.size());
    return 0;
}

// The storage library over a PKCS#11 token (SoftHSM2), its PIN given by
// the library's PIN callback; the token found in the manager's device list
// (its devices live as long as the manager).
void openToken(StoragesManager &manager, StoragesManager::StorageInfo &token)
{
    // The module path and the PIN callback are set before the storages are listed, since listing
    // is what opens the token and its containers.
    LoadStorageLibrary();
    ASSERT_TRUE(isStorageLoaded());
    const edo_FunctionList_S *table = StorageGetFunctionsPointerList();
    table->edo_SetParameterValue("DefaultPINCodes", "");
    table->edo_SetParameterValue("PKCS#11", vrt::test::softHsmModule().c_str());
    table->edo_SetCallback_GetPINCode(tokenPin, 0);
    std::vector<StoragesManager::StorageInfo> storages;
    manager.getStoragesList(storages, true);
    // If several PKCS#11 storages were listed, the last one would be taken. With none, the device
    // stays null and the assertion below reports it.
    for (const auto &s : storages)
        if (s.type == DEVICE_PKCS11)
            token = s;
    ASSERT_NE(nullptr, token.device);
}

// A PIN the token (SoftHSM2) refuses while its containers are listed.
TEST(ProfileTokenKeys, RefusedPin)
{
    vrt::test::TempDir tokens;
    // The tests on a token need SoftHSM2 to be installed and are skipped without it.
    if (!vrt::test::softHsmUseFolder(tokens.path()))
        GTEST_SKIP() << "softhsm2 is not installed";
    // The token is set up to accept 40917253, so the 00000000 given below is refused.
    ASSERT_EQ(0, vrt::test::softHsmInitToken("vpn", "1234", "40917253"));
    auto profile = [](const std::string &id, const std::string &fqcn) {
        auto p = std::make_shared<ProfileData>();
        p->username = "root";
        p->keyStorageType = DEVICE_PKCS11;
        p->keyStoragePath = id;
        p->fqcn = fqcn;
        return p;
    };
    {
        // The inner block ends the manager, and its devices with it, before the library they came
        // from is unloaded.
        g_tokenPin = "00000000";
        StoragesManager manager;
        StoragesManager::StorageInfo token;
        openToken(manager, token);
        auto p = profile(token.id, "PKCS11/" + token.id + "/00000000");
        // A refused PIN has its own result, so the user can be told about the PIN and not about a
        // missing key, which would be -1085.
        EXPECT_EQ(-1106, p->loadKey());
        EXPECT_EQ(0u, p->keyContainer.size());
    }
    UnloadStorageLibrary();
}

// A key written to a PKCS#11 token (SoftHSM2) through the storage library
// and read back by its full name, the token's PIN given by the library's
// PIN callback.
TEST_F(ProfileKeys, KeyOnAToken)
{
    vrt::test::TempDir tokens;
    if (!vrt::test::softHsmUseFolder(tokens.path()))
        GTEST_SKIP() << "softhsm2 is not installed";
    ASSERT_EQ(0, vrt::test::softHsmInitToken("vpn", "1234", "40917253"));
    {
        // As in the test above, the block makes the manager and the writer go away before the
        // library is unloaded.
        g_tokenPin = "40917253";
        StoragesManager manager;
        StoragesManager::StorageInfo token;
        openToken(manager, token);
        KeyStorage writer("", "", DEVICE_PKCS11);
        const std::string name = "token key";
        std::vector<char> data = container;
        // The name follows the key bytes here as well; the comparison after loading shows that it
        // does not come back as part of the key.
        data.insert(data.end(), name.begin(), name.end());
        SecContainer bytes = sec(data);
        std::string fqcn;
        ASSERT_EQ(0, writer.Add(bytes, "", token.device, name, fqcn));
        // The profile gets the full name that Add returned and the token's id as its path; there
        // is no slot index on a token.
        auto p = profile(DEVICE_PKCS11, 4, -1, token.id, fqcn);
        EXPECT_EQ(0, p->loadKey());
        EXPECT_EQ(str(sec(container)), str(p->keyContainer));
        // The PIN is accepted this time, so a container name that is not on the token gives the
        // missing-key result -1085.
        auto missing = profile(DEVICE_PKCS11, 4, -1, token.id, "PKCS11/" + token.id + "/00000000");
        EXPECT_EQ(-1085, missing->loadKey());
    }
    UnloadStorageLibrary();
}

} // namespace

} // namespace profile_data_test
