// Profile import (command 17) end to end in a fresh home: profiles of both
// formats made at test time by the profile writers, the user's key written
// through the storage library onto a folder device of the test's own, the
// certificates into the user's stores and the account into the
// configuration; the prompts are scripted.
#include "cert_fixtures.h"
#include "certs/cert_storage.h"
#include "config/cert_metadata.h"
#include "hui/hui.h"
#include "hui_home.h"
#include "key_records.h"
#include "keystorage/key_storage.h"
#include "profile_writers.h"
#include "scripted_front_end.h"
#include "storage_loader/storage_loader.h"
#include "test_util.h"
#include "utils/utils.h"

#include <boost/locale/encoding.hpp>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <fstream>

namespace hui_import_test {

using namespace UserInterface;
using json = nlohmann::json;
using vrt::test::bagOf;
using vrt::test::kCancelled;

namespace {

// TMPDIR points here during an import, and inHome() checks that the folder is empty at the end.
constexpr char kTmp[] = "/root/tmp";
constexpr char kKeys[] = "/root/keys";
// Protects the key inside the profile. The import opens the key with it and writes the container
// under kNewKeyPassword, so the two must differ for the tests to tell the containers apart.
constexpr char kKeyPassword[] = "keypw";
constexpr char kNewKeyPassword[] = "Fresh-key-7";
constexpr char kProfilePassword[] = "profile-pw";

// Adds the account dialog, the container choice and the yes/no questions to the scripted prompts
// of the base class. Answers are taken from the front of queues that a test fills before an
// import; what was asked is recorded, so a test can check both the number and the order of the
// prompts.
class ImportFrontEnd : public vrt::test::ScriptedFrontEnd {
public:
    using ScriptedFrontEnd::ScriptedFrontEnd;

    int fillImportedProfileParams(ParameterBag &bag, unsigned flags) override
    {
        // Recorded before anything can cancel, so a cancelled dialog shows up in `flagsSeen` too.
        flagsSeen.push_back(flags);
        // With this bit the dialog has to supply an account name. One name is used up per call,
        // and an empty queue acts as the user's cancel.
        if (flags & 0x1000) {
            if (names.empty())
                return kCancelled;
            bag.setParam(PT_ACCOUNT_NAME, names.front());
            names.pop_front();
        }
        // With this bit the dialog has to supply the device and storage type for a new key. Other
        // bits are recorded but change nothing here.
        if (flags & 0x1000000) {
            bag.setParam(PT_KEY_DEVICE, deviceId);
            bag.numbers.push_back({PT_KEY_STORAGE_TYPE, storageType});
        }
        return 0;
    }
    int askDeviceContainer(std::string &device, std::string &container, std::string &fqcn, int &type) override
    {
        // Goes into the same list as the password prompts, so their relative order can be
        // compared.
        asked.push_back("container");
        // The choice is cancelled unless a test has set `pickContainer`.
        if (!pickContainer)
            return kCancelled;
        device = deviceId;
        container = pickedName;
        fqcn = pickedFqcn;
        type = storageType;
        return 0;
    }
    int askYesNo(const std::string &question, bool) override
    {
        // The default answer offered by the caller is ignored: without a scripted answer the reply
        // is 0, a no.
        questions.push_back(question);
        if (answers.empty())
            return 0;
        const int a = answers.front();
        answers.pop_front();
        return a;
    }

    std::vector<unsigned> flagsSeen;
    std::deque<std::string> names;
    std::vector<std::string> questions;
    std::deque<int> answers;
    // Set by inHome() to the device of kKeys; a test may put another folder device in its place.
    std::string deviceId;
    int storageType = DEVICE_PATH_STORAGE;
    bool pickContainer = false;
    // `pickedFqcn` must be the full name under which the storage knows the container, so the test
    // lets KeyStorage::Add fill it in.
    std::string pickedName, pickedFqcn;
};

// The folder device of the test's key containers, through the storage
// library of the build.
std::string addFolderDevice(const std::string &path)
{
    // The library has to be loaded before any other storage call. Each failure in this function
    // gives an empty id, which the callers assert against.
    LoadStorageLibraryFrom(STORAGE_LIBRARY_FILE);
    mkdir(path.c_str(), 0700);
    if (!isStorageLoaded() || StorageDeviceAddPath(path.c_str()) != 1)
        return {};
    unsigned count = 0;
    // The list is rebuilt after the path is added, so that the walk below can meet the new device.
    StorageDevicesRefreshList(&count);
    std::string id;
    // The walk starts from a null handle, and each call moves on to the next device until the
    // result is no longer 1.
    for (void *d = nullptr; StorageDeviceGetNext(&d) == 1;) {
        // Both pointers start as null in each round, so a getter that fails does not leave the
        // text freed in the round before. The id is asked for only when the device's name equals
        // the path.
        char *name = nullptr, *text = nullptr;
        if (StorageDeviceGetName(d, &name) == 1 && path == name && StorageDeviceGetId(d, &text) == 1)
            id = text;
        StorageFunctionFreeMemory(name);
        StorageFunctionFreeMemory(text);
    }
    return id;
}

// Skips names that begin with a dot, which covers "." and "..". readdir() promises no order, so
// callers sort before they compare; a folder that cannot be opened gives an empty list.
std::vector<std::string> containersOn(const std::string &folder)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

bool emptyFolder(const std::string &path) { return containersOn(path).empty(); }

std::string cp1251(const std::string &utf8) { return boost::locale::conv::from_utf(utf8, "CP1251"); }

void writeBytes(const std::string &path, const vrt::test::Bytes &bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

void writeText(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

// The profiles' PKI: a root, and a user and an access server under it
// whose keys lie on the curve that the key containers and the storage
// library's container information take (GOST 2012 256-bit, XchA).
bool makeImportPki(const std::string &dir)
{
    certfx::Maker m{dir};
    // The three extension sections are chosen by name in the calls below: the root may sign
    // certificates, the user's certificate is for client authentication and the server's for
    // server authentication.
    certfx::writeText(m.f("ca.cnf"), "[req]\ndistinguished_name = dn\n[dn]\n"
                                     "[v3_ca]\nbasicConstraints = critical,CA:TRUE\n"
                                     "keyUsage = critical,keyCertSign,cRLSign\n"
                                     "[v3_user]\nbasicConstraints = CA:FALSE\n"
                                     "keyUsage = critical,digitalSignature,keyEncipherment\n"
                                     "extendedKeyUsage = clientAuth\n"
                                     "[v3_server]\nbasicConstraints = CA:FALSE\n"
                                     "keyUsage = critical,digitalSignature\nextendedKeyUsage = serverAuth\n");
    m.key("root");
    // The parameter set is given explicitly because the key containers need this curve; the root's
    // key never goes into a container.
    for (const char *k : {"user", "server"})
        m.run({"genpkey", "-algorithm", "gost2012_256", "-pkeyopt", "paramset:XA", "-out", m.f(std::string(k) + ".key")});
    // The root comes first, since both other certificates are issued under it.
    m.root("root", "/CN=Import Root/C=RU");
    m.issued("user", "user", "/CN=Import User/O=Import Org/C=RU", "v3_user", "root", "0x31");
    m.issued("server", "server", "/CN=as.example", "v3_server", "root", "0x32");
    // The older format's chain: the root first, the user last.
    m.run({"crl2pkcs7", "-nocrl", "-certfile", m.f("root.pem"), "-certfile", m.f("user.pem"), "-outform", "DER",
           "-out", m.f("chain.p7b")});
    // Bundles of a single certificate: newer() embeds the root's, older() puts the server's under
    // "server_cert_chains".
    m.run({"crl2pkcs7", "-nocrl", "-certfile", m.f("root.pem"), "-outform", "DER", "-out", m.f("root.p7b")});
    m.run({"crl2pkcs7", "-nocrl", "-certfile", m.f("server.pem"), "-outform", "DER", "-out", m.f("server.p7b")});
    return m.ok;
}

// Common ground for the import tests: SetUp() loads the certificates and the user's key, newer()
// and older() build profiles of either format around them, and inHome() runs a test body against a
// fresh home and key device. A test changes the JSON it gets, writes it to a file and imports
// that.
class ProfileImport : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without root and namespaces there is no fresh home, and the import would work on the
        // machine's own stores.
        if (!huihome::canRun())
            GTEST_SKIP() << "needs root and namespaces";
        if (certfx::dir().empty())
            GTEST_SKIP() << "no GOST fixtures";
        fixtures = vrt::test::sharedFixtureDir("import-pki", makeImportPki);
        ASSERT_FALSE(fixtures.empty());
        key = vrt::test::privateKeyOf(fixtures + "/user.key");
        // 32 bytes are the 256 bits of the key's algorithm. A failed ASSERT in SetUp() keeps the
        // test body from running on an unusable key.
        ASSERT_EQ(key.size(), 32u);
        userPem = huihome::readText(fixtures + "/user.pem");
        rootBundle = huihome::readText(fixtures + "/root.p7b");
        serverBundle = huihome::readText(fixtures + "/server.p7b");
    }

    // A newer-format profile: the user's certificate and key (as asked),
    // the root bundle, and `profiles`.
    json newer(bool withCert, bool withKey, const json &profiles, const std::string &containerName = "work5")
    {
        // "Work key" is the title that the password prompts show; the file on the device is named
        // after `containerName`. The container is always built but goes into the profile only with
        // `withKey`.
        const std::string csp = v4test::cspContainer(key, kKeyPassword, 1650000000, u"Work key");
        json j = json::parse(v4test::newerProfileJson(withCert ? userPem : std::string(),
                                                      withKey ? csp : std::string(),
                                                      vrt::test::randomBytes(40, 11), v4test::base64(rootBundle)));
        if (withKey)
            j["keys"][0]["containerName"] = containerName;
        if (withCert)
            j["user"][0]["uuid"] = "u-1", j["user"][0]["key_uuid"] = "k-1";
        // A null value leaves the member out altogether, which is a different input from an empty
        // array; both cases are tested.
        if (!profiles.is_null())
            j["profiles"] = profiles;
        return j;
    }

    static json certProfile(const json &connections)
    {
        return json::array({{{"cert_uuid", "c-1"}, {"login", "work"}, {"connections", connections}}});
    }

    // The older format's JSON: the key and the user's chain under "auth".
    std::string older(bool withKey, const json &common, const json &extra = json::object())
    {
        const std::string chain = huihome::readText(fixtures + "/chain.p7b");
        json j = json::parse(v4test::olderProfileJson(
            withKey ? v4test::cspContainer(key, kKeyPassword, 1650000000, u"older key") : std::string(), chain));
        if (!common.is_null())
            j["common"] = common;
        j["auth"]["server_cert_chains"] = json::array({v4test::base64(serverBundle)});
        for (auto it = extra.begin(); it != extra.end(); ++it)
            j[it.key()] = it.value();
        return j.dump();
    }

    // Runs `body` as root in a fresh home whose temporary folder and key
    // folder device are the test's; afterwards the temporary folder must be
    // empty again.
    template <class Body>
    void inHome(Body body)
    {
        huihome::inFreshHome<ImportFrontEnd>([&](ImportFrontEnd &engine) {
            mkdir(kTmp, 0700);
            // The system's root certificate folder, as the installation
            // leaves it.
            mkdir("/etc/vrt/cert", 0755);
            // mkdir() makes one level at a time, so the parent has to come first; /etc/vrt itself
            // is a fresh folder in each run.
            mkdir("/etc/vrt/cert/ca", 0755);
            // Set before the body runs, so that the import's temporary files land where the last
            // check can find them.
            setenv("TMPDIR", kTmp, 1);
            engine.deviceId = addFolderDevice(kKeys);
            ASSERT_FALSE(engine.deviceId.empty());
            body(engine);
            // An ASSERT that fails in the body returns only from the body, so this check still
            // runs after it.
            EXPECT_TRUE(emptyFolder(kTmp)) << "temporary files left behind";
        }, {"/etc/vrt"});
    }

    std::string fixtures, userPem, rootBundle, serverBundle;
    vrt::test::Bytes key;
};

// Takes the bag by reference, so a test can read what the import wrote into it.
int importWith(ImportFrontEnd &engine, const std::string &path, HUI::ParameterBag &bag)
{
    bag.strings.emplace_back(PT_PROFILE_PATH, path);
    return engine.SendCommand(17, bag);
}

// Works on a copy, so one bag can serve several imports without collecting their paths.
int importFile(ImportFrontEnd &engine, const std::string &path, HUI::ParameterBag bag = {})
{
    return importWith(engine, path, bag);
}

TEST_F(ProfileImport, FormatIsTakenFromTheMagicBytesOrParameter56)
{
    inHome([&](ImportFrontEnd &engine) {
        writeText("/root/garbage", "no profile at all, just text");
        writeBytes("/root/older.pu", v4test::puProfile(older(false, {{"as_address", "a"}}), kProfilePassword));
        writeBytes("/root/sealed.ts4", v4test::sealedProfile("{\"version\": 2}", kProfilePassword));
        mkfifo("/root/fifo", 0600);
        ASSERT_NO_FATAL_FAILURE(huihome::makeHostileFiles());
        // A generation given in the bag decides over the content: garbage is -1305 without one but
        // -1304 with 3 or 4, and a real older profile is -1304 when 4 is asked for. The value 5
        // has the same result as none.
        struct Case {
            const char *path;
            int generation; // 0: none
            int expected;
        } cases[] = {
            {"/root/garbage", 0, -1305}, {"/root/garbage", 3, -1304},   {"/root/garbage", 4, -1304},
            {"/root/garbage", 5, -1305}, {"/root/older.pu", 4, -1304},  {"/root/sealed.ts4", 3, -1304},
            {"/root/missing", 0, -2},    {"/root/fifo", 0, -1},
            // Refused before a byte is read: far above any profile (sparse,
            // 4 GiB), a link to an endless device, a folder.
            {"/root/huge", 0, -27},      {"/root/zero", 0, -1},         {"/root/folder", 0, -1},
        };
        for (const auto &c : cases) {
            HUI::ParameterBag bag;
            // A row with 0 leaves the parameter out instead of sending a zero.
            if (c.generation)
                bag.numbers.push_back({PT_RAS_VERSION, c.generation});
            EXPECT_EQ(importFile(engine, c.path, bag), c.expected) << c.path << " " << c.generation;
        }
        HUI::ParameterBag none;
        EXPECT_EQ(engine.SendCommand(17, none), -22);
        // The lists grow over the whole loop, so one check shows that no case got as far as a
        // prompt or the account dialog.
        EXPECT_TRUE(engine.asked.empty());
        EXPECT_TRUE(engine.flagsSeen.empty());
    });
}

TEST_F(ProfileImport, PlainLoginProfileMergesConnectionsAndAsksNoPassword)
{
    // Two profiles with three connections in all. Only the first has a login, only the last
    // connection is marked as default, and the one with port 5000 has no name.
    json profiles = json::array({
        {{"login", "alice"},
         {"connections", json::array({{{"name", "A"}, {"host", "a.example"}, {"tcpPort", 8443}},
                                      {{"udpPort", 5000}}})}},
        {{"connections", json::array({{{"name", "C"}, {"host", "c.example"}, {"default", true}}})}},
    });
    json j = newer(false, false, profiles);
    j.erase("root");
    inHome([&](ImportFrontEnd &engine) {
        writeText("/root/login.ts4", j.dump());
        engine.names = {"Alice's"};
        auto bag = bagOf({{PT_LOGIN_PASSWORD, "login-secret"}}, {{PT_SAVE_PASSWORD, 1}});
        // The success codes tell the kinds of import apart in these tests: 1345 for a login, 1344
        // when a key was written, 1341 when a certificate came without a key.
        EXPECT_EQ(importFile(engine, "/root/login.ts4", bag), 1345);
        EXPECT_TRUE(engine.asked.empty()) << engine.asked.front();
        ASSERT_EQ(engine.flagsSeen.size(), 1u);
        // The device bit 0x1000000 is absent because the profile brings no key to place.
        EXPECT_EQ(engine.flagsSeen[0], 0x1000u | 0x100000u);

        const _Account a = huihome::stored("Alice's");
        EXPECT_EQ(a.userLogin, "alice");
        EXPECT_EQ(a.authType, 0);
        EXPECT_EQ(huihome::secretText(a.password), "login-secret");
        // All three connections end up in one account. The default one moves to the front although
        // it came last; the others keep their order, and the nameless one is called
        // "Connection_1".
        ASSERT_EQ(a.connections.size(), 3u);
        EXPECT_EQ(a.connections[0].name, "C");
        EXPECT_EQ(a.connections[1].name, "A");
        EXPECT_EQ(a.connections[1].tcpPort, 8443);
        EXPECT_EQ(a.connections[2].name, "Connection_1");
        EXPECT_EQ(a.connections[2].udpPort, 5000);
        // The profile names no protocol for this connection, so it becomes TCP even though only a
        // UDP port is given.
        EXPECT_TRUE(a.connections[2].tcp);
    });
}

TEST_F(ProfileImport, ProfileWithoutProfilesOrWithABadMemberImportsNothing)
{
    inHome([&](ImportFrontEnd &engine) {
        // First there is no "profiles" member at all, then an empty array; both give -1302 before
        // the account dialog opens.
        json none = newer(false, false, json());
        none.erase("root");
        writeText("/root/none.ts4", none.dump());
        EXPECT_EQ(importFile(engine, "/root/none.ts4"), -1302);
        none["profiles"] = json::array();
        writeText("/root/empty.ts4", none.dump());
        EXPECT_EQ(importFile(engine, "/root/empty.ts4"), -1302);
        EXPECT_TRUE(engine.flagsSeen.empty());

        // A port beyond 16 bits is an error the user sees, not a wrapped port.
        none["profiles"] = json::array({{{"login", "bob"}, {"connections", json::array({{{"tcpPort", 70000}}})}}});
        writeText("/root/port.ts4", none.dump());
        // Cut to 16 bits, 70000 would turn into 4464 and look like a valid port.
        EXPECT_EQ(importFile(engine, "/root/port.ts4"), -1300);
        ASSERT_FALSE(engine.shown.empty());
        EXPECT_EQ(engine.shown.back().first, 3);
        // The configuration is compared as text after all three attempts, so a partly written
        // account would be noticed.
        EXPECT_EQ(huihome::readText(huihome::kCfg), huihome::kEmptyConfig);
    });
}

TEST_F(ProfileImport, SealedProfileTakesItsCp1251PasswordAtTheFirstPrompt)
{
    // Six letters, twelve bytes in UTF-8. The profile is sealed with the six bytes of their CP1251
    // form while the prompt returns the twelve, so the import has to convert what was typed
    // without asking a second time.
    const std::string typed = "\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c"; // пароль
    json j = newer(false, false, json::array({{{"login", "carol"}, {"connections", json::array({{{"host", "h"}}})}}}));
    inHome([&](ImportFrontEnd &engine) {
        writeBytes("/root/ru.ts4", v4test::sealedProfile(j.dump(), cp1251(typed)));
        engine.passwords = {{0, typed}};
        engine.names = {"ru"};
        EXPECT_EQ(importFile(engine, "/root/ru.ts4"), 1345);
        EXPECT_EQ(engine.asked, std::vector<std::string>{"password:Enter the configuration file password"});

        // Wrong, then right: asked again with "Wrong password"; a cancel
        // ends it with the prompt's result.
        writeBytes("/root/plain-pw.ts4", v4test::sealedProfile(j.dump(), kProfilePassword));
        engine.asked.clear();
        // Two answers for three prompts: the third finds the queue empty, which counts as the
        // cancel.
        engine.passwords = {{0, "nope"}, {0, "still no"}};
        EXPECT_EQ(importFile(engine, "/root/plain-pw.ts4"), kCancelled);
        EXPECT_EQ(engine.asked, (std::vector<std::string>{"password:Enter the configuration file password",
                                                          "password:Wrong password", "password:Wrong password"}));
        // A password in the bag is tried once, as it is.
        EXPECT_EQ(importFile(engine, "/root/plain-pw.ts4", bagOf({{PT_PROFILE_PASSWORD, "nope"}})), -1307);
    });
}

TEST_F(ProfileImport, NewerProfileWithKeyWritesTheKeyBindsTheCertificateAndStoresTheAccount)
{
    json connections = json::array({{{"name", "main"}, {"host", "as.example"}, {"default", true}}});
    json j = newer(true, true, certProfile(connections));
    // The access server's certificate is added as PEM text and must turn up in the CT_AS store at
    // the end.
    j["server"] = json::array({huihome::readText(fixtures + "/server.pem")});
    inHome([&](ImportFrontEnd &engine) {
        writeBytes("/root/full.ts4", v4test::sealedProfile(j.dump(), kProfilePassword));
        // A container "work5" is there already: the key goes to "work6".
        writeText(std::string(kKeys) + "/work5.p15", "taken");
        engine.names = {"work"};
        // The first answer opens the container from the profile, the second is the password for
        // the container to be written.
        engine.keyPasswords = {{0, kKeyPassword}, {0, kNewKeyPassword, true}};
        auto bag = bagOf({{PT_PROFILE_PASSWORD, kProfilePassword}});
        EXPECT_EQ(importFile(engine, "/root/full.ts4", bag), 1344);
        // The number at the end of the key prompt counts the attempts left after this one,
        // starting at 5.
        EXPECT_EQ(engine.asked, (std::vector<std::string>{"key password:Work key:5", "new key password:Work key:0"}));
        ASSERT_EQ(engine.flagsSeen.size(), 1u);
        EXPECT_EQ(engine.flagsSeen[0], 0x1000u | 0x1000000u | 0x800u);

        const _Account a = huihome::stored("work");
        ASSERT_FALSE(a.cert.empty());
        // The account keeps the new password, since that is the one that opens the container on
        // the device.
        EXPECT_EQ(huihome::secretText(a.password), kNewKeyPassword);
        ASSERT_EQ(a.connections.size(), 1u);
        EXPECT_EQ(a.connections[0].serverAddressText, "as.example");

        // Sorted because the folder is read in no fixed order. Besides the container, the storage
        // writes a "p15info" file of the same name.
        auto names = containersOn(kKeys);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"work5.p15", "work6.p15", "work6.p15info"}));

        // The certificate names the new container, which opens with the new
        // password; the root and access-server certificates are stored.
        PContext ctx(engine);
        // Open() hands out a raw pointer that has to go back through Close(), so Close is the
        // deleter.
        std::unique_ptr<CertStorage, void (*)(CertStorage *)> users(CertStorage::Open(ctx, CertStorage::CT_USER),
                                                                    CertStorage::Close);
        // The account refers to its certificate by the slot number written in hexadecimal.
        const int slot = std::stoi(a.cert, nullptr, 16);
        CertMetadata meta(std::vector<CertMetadata::Record>{});
        ASSERT_EQ(users->GetMeta(meta, slot), 0);
        std::string fqcn;
        // The metadata record of type 4 holds the full name of the key container, which is the
        // link from the certificate to its key.
        for (const auto &r : meta.records)
            if (r.type == 4)
                fqcn.assign(r.value.begin(), r.value.end());
        ASSERT_FALSE(fqcn.empty());
        SecContainer container;
        std::unique_ptr<KeyStorage, void (*)(KeyStorage *)> keys(
            KeyStorage::Open(ctx, engine.deviceId, "", DEVICE_PATH_STORAGE), KeyStorage::Close);
        ASSERT_TRUE(keys);
        // Get() reports success with 1, whereas GetMeta() above does so with 0.
        ASSERT_EQ(keys->Get(container, fqcn, 905), 1);
        // Opening with the new password shows that the key was protected anew and not copied as it
        // came.
        EXPECT_TRUE(huihome::opens(std::vector<char>(container.begin(), container.end()), kNewKeyPassword));
        for (auto kind : {CertStorage::CT_CA, CertStorage::CT_AS}) {
            std::unique_ptr<CertStorage, void (*)(CertStorage *)> store(CertStorage::Open(ctx, kind),
                                                                        CertStorage::Close);
            std::list<int> slots;
            ASSERT_TRUE(store);
            store->List(slots);
            EXPECT_FALSE(slots.empty()) << kind;
        }
    });
}

TEST_F(ProfileImport, TakenContainerNamesMoveOnToTheNextName)
{
    // A last digit below 9 is raised by one; after a 9 or a letter, "1" is appended. The rule
    // repeats until a name is free: "w8" is taken and leads to "w9", which is taken too and leads
    // to "w91".
    struct Case {
        const char *wanted;
        std::vector<std::string> taken;
        const char *written;
    } cases[] = {
        {"work9", {"work9"}, "work91"},
        {"work", {"work"}, "work1"},
        {"w8", {"w8", "w9"}, "w91"},
    };
    inHome([&](ImportFrontEnd &engine) {
        int n = 0;
        for (const auto &c : cases) {
            // Every case has its own folder and device, so containers written by an earlier case
            // do not take names from a later one.
            const std::string folder = std::string(kKeys) + std::to_string(n);
            engine.deviceId = addFolderDevice(folder);
            ASSERT_FALSE(engine.deviceId.empty());
            // The file's name alone makes the container name taken; its content is no key
            // container.
            for (const auto &t : c.taken)
                writeText(folder + "/" + t + ".p15", "taken");
            writeText("/root/bump.ts4", newer(true, true, certProfile(json::array({{{"host", "h"}}})), c.wanted).dump());
            engine.keyPasswords = {{0, kKeyPassword}, {0, kNewKeyPassword}};
            // The counter moves on here, after the folder was named. The account name is in the
            // bag and `names` stays empty, so a name prompt would cancel the import.
            auto bag = bagOf({{PT_ACCOUNT_NAME, "bump" + std::to_string(n++)}});
            EXPECT_EQ(importFile(engine, "/root/bump.ts4", bag), 1344) << c.wanted;
            struct stat st {};
            EXPECT_EQ(stat((folder + "/" + c.written + ".p15").c_str(), &st), 0) << c.wanted;
        }
    });
}

TEST_F(ProfileImport, OlderProfileForAMissingIButtonStoresOnlyTheRoots)
{
    const json common = {{"as_address", "old.example"}};
    inHome([&](ImportFrontEnd &engine) {
        writeBytes("/root/old.pu", v4test::puProfile(older(true, common), kProfilePassword));
        const vrt::test::Bytes seed = vrt::test::randomBytes(40, 7);
        engine.entropies = {{0, std::string(seed.begin(), seed.end())}};
        engine.keyPasswords = {{0, kKeyPassword}, {0, kNewKeyPassword}};
        engine.names = {"old"};
        // The dialog now returns another storage type together with the id of the folder device,
        // and the import ends with -1087 instead of writing the key there.
        engine.storageType = 7;
        EXPECT_EQ(importFile(engine, "/root/old.pu", bagOf({{PT_PROFILE_PASSWORD, kProfilePassword}})), -1087);
        EXPECT_EQ(huihome::readText(huihome::kCfg), huihome::kEmptyConfig);
        PContext ctx(engine);
        // The root is in its store although the import failed, so it is saved independently of the
        // key; the user's certificate is not.
        for (auto [kind, count] : {std::pair{CertStorage::CT_CA, 1u}, {CertStorage::CT_USER, 0u}}) {
            std::unique_ptr<CertStorage, void (*)(CertStorage *)> store(CertStorage::Open(ctx, kind),
                                                                        CertStorage::Close);
            std::list<int> slots;
            ASSERT_TRUE(store);
            store->List(slots);
            EXPECT_EQ(slots.size(), count) << kind;
        }
    });
}

TEST_F(ProfileImport, SixWrongKeyPasswordsEndTheImportWithoutAnAccount)
{
    json j = newer(true, true, certProfile(json::array({{{"host", "as.example"}}})));
    inHome([&](ImportFrontEnd &engine) {
        writeText("/root/key.ts4", j.dump());
        engine.names = {"work"};
        // The answers are queued in pairs because the import asks for the old and the new password
        // in turn. Neither text opens the container, so all six attempts fail.
        for (int i = 0; i < 6; ++i) {
            engine.keyPasswords.push_back({0, "wrong"});
            engine.keyPasswords.push_back({0, kNewKeyPassword});
        }
        EXPECT_EQ(importFile(engine, "/root/key.ts4"), -1086);
        std::vector<std::string> prompts;
        // Matches only at the start of the entry, which leaves out "new key password:". From "key
        // password:Work key:5" the part after the last colon, "5", is kept.
        for (const auto &a : engine.asked)
            if (a.rfind("key password:", 0) == 0)
                prompts.push_back(a.substr(a.rfind(':') + 1));
        EXPECT_EQ(prompts, (std::vector<std::string>{"5", "4", "3", "2", "1", "0"}));
        // No account dialog was opened, so the key has to be unlocked before the user is asked for
        // a name.
        EXPECT_TRUE(engine.flagsSeen.empty());
        EXPECT_EQ(huihome::readText(huihome::kCfg), huihome::kEmptyConfig);
        EXPECT_TRUE(containersOn(kKeys).empty());
    });
}

TEST_F(ProfileImport, CertificateWithoutKeyBindsAContainerTheUserPicks)
{
    json j = newer(true, false, certProfile(json::array({{{"host", "as.example"}}})));
    inHome([&](ImportFrontEnd &engine) {
        writeText("/root/nokey.ts4", j.dump());
        // Cancelled at the container choice: nothing stored.
        engine.names = {"picked"};
        EXPECT_EQ(importFile(engine, "/root/nokey.ts4"), kCancelled);
        // The account dialog came before the container choice, and without the device bit, as
        // there is no key to write.
        EXPECT_EQ(engine.flagsSeen.back(), 0x1000u | 0x800u);

        // A container of the user's key, written beforehand.
        PContext ctx(engine);
        std::unique_ptr<KeyStorage, void (*)(KeyStorage *)> keys(
            KeyStorage::Open(ctx, engine.deviceId, "", DEVICE_PATH_STORAGE), KeyStorage::Close);
        ASSERT_TRUE(keys);
        void *device = nullptr;
        ASSERT_EQ(StorageDeviceFindById(engine.deviceId.c_str(), &device), 1);
        // Made from the same key as the user's certificate, so that the two can be bound.
        const std::vector<char> pkcs15 = vrt::test::pkcs15ContainerOf(fixtures + "/user.key", kKeyPassword);
        SecContainer bytes(reinterpret_cast<const uint8_t *>(pkcs15.data()),
                           reinterpret_cast<const uint8_t *>(pkcs15.data()) + pkcs15.size());
        // Add() also fills in the full name that askDeviceContainer() will return later.
        ASSERT_EQ(keys->Add(bytes, "", device, "mine", engine.pickedFqcn), 0);
        // Closes the test's own handle on the storage before the import opens the device.
        keys.reset();
        engine.pickContainer = true;
        engine.pickedName = "mine";

        // Five wrong passwords: "Try again?" after the first four, then the
        // way back to the storage choice, refused.
        engine.names = {"picked"};
        engine.asked.clear();
        for (int i = 0; i < 5; ++i)
            engine.keyPasswords.push_back({0, "wrong"});
        // Four times yes to another try; the final 0 refuses the return to the storage choice, and
        // that ends the import as cancelled.
        engine.answers = {1, 1, 1, 1, 0};
        EXPECT_EQ(importFile(engine, "/root/nokey.ts4"), kCancelled);
        // Five wrong passwords give five questions: indexes 0 to 3 follow the first four, and
        // index 4 is the different question after the fifth.
        ASSERT_EQ(engine.questions.size(), 5u);
        EXPECT_NE(engine.questions[3].find("Try again?"), std::string::npos);
        EXPECT_EQ(engine.questions[4].find("Try again?"), std::string::npos);
        EXPECT_NE(engine.questions[4].find("Return to key storage selection"), std::string::npos);
        EXPECT_EQ(huihome::readText(huihome::kCfg), huihome::kEmptyConfig);

        // The right password: the certificate is bound to that container.
        engine.names = {"picked"};
        engine.questions.clear();
        engine.keyPasswords = {{0, kKeyPassword}};
        EXPECT_EQ(importFile(engine, "/root/nokey.ts4"), 1341);
        const _Account a = huihome::stored("picked");
        ASSERT_FALSE(a.cert.empty());
        // A password that is right at once leads to no yes/no question.
        EXPECT_TRUE(engine.questions.empty());
    });
}

TEST_F(ProfileImport, AlreadyStoredCertificateIsBoundByItsSlotAndTakenNamesAreAskedAgain)
{
    json j = newer(true, true, certProfile(json::array({{{"host", "as.example"}}})), "dup");
    inHome([&](ImportFrontEnd &engine) {
        PContext ctx(engine);
        int slot = -1;
        {
            // The inner scope closes the user store before the import opens it.
            std::unique_ptr<CertStorage, void (*)(CertStorage *)> users(
                CertStorage::Open(ctx, CertStorage::CT_USER), CertStorage::Close);
            const std::string der = huihome::readText(fixtures + "/user.der");
            slot = users->Add(huihome::secOf(std::string(der.begin(), der.end())), &ctx);
            ASSERT_GE(slot, 0);
        }
        writeText("/root/dup.ts4", j.dump());
        // The old key password is in the bag, so the queue needs only the new one.
        auto first = bagOf({{PT_ACCOUNT_NAME, "taken"}, {PT_KEY_PASSWORD, kKeyPassword}});
        engine.keyPasswords = {{0, kNewKeyPassword}};
        EXPECT_EQ(importFile(engine, "/root/dup.ts4", first), 1344);
        // The account points to the slot filled beforehand, so the import found the stored
        // certificate and used it.
        EXPECT_EQ(huihome::stored("taken").cert, vrt::indexToString(slot));

        // The same profile under the same name: the name is asked again
        // until it is free.
        engine.keyPasswords = {{0, kKeyPassword}, {0, kNewKeyPassword}};
        // The name in the bag is taken, and so is the first answer; "second" is free. That makes
        // two "Already exists" messages and leaves the queue empty.
        engine.names = {"taken", "second"};
        auto again = bagOf({{PT_ACCOUNT_NAME, "taken"}});
        EXPECT_EQ(importFile(engine, "/root/dup.ts4", again), 1344);
        EXPECT_EQ(huihome::stored("second").cert, vrt::indexToString(slot));
        int alreadyShown = 0;
        for (const auto &[level, text] : engine.shown)
            alreadyShown += text == "Error: Already exists";
        EXPECT_EQ(alreadyShown, 2);
        EXPECT_EQ(engine.names.size(), 0u);
    });
}

TEST_F(ProfileImport, OlderProfileAsksEntropyFirstAndBecomesANewerAccount)
{
    const json common = {{"as_address", "old.example"}, {"as_port", 4444}, {"protocol", "UDP"}};
    inHome([&](ImportFrontEnd &engine) {
        writeBytes("/root/old.pu", v4test::puProfile(older(true, common), kProfilePassword));
        auto bag = bagOf({{PT_PROFILE_PASSWORD, kProfilePassword}});
        // Cancelling the entropy dialog imports nothing.
        EXPECT_EQ(importFile(engine, "/root/old.pu", bag), kCancelled);
        // The entropy dialog is the only entry, so it comes before any key password prompt.
        EXPECT_EQ(engine.asked, std::vector<std::string>{"entropy"});
        EXPECT_EQ(huihome::readText(huihome::kCfg), huihome::kEmptyConfig);

        engine.asked.clear();
        const vrt::test::Bytes seed = vrt::test::randomBytes(40, 5);
        engine.entropies = {{0, std::string(seed.begin(), seed.end())}};
        engine.keyPasswords = {{0, kKeyPassword}, {0, kNewKeyPassword}};
        engine.names = {"old"};
        // Added to the test's own bag, which the first import left unchanged because importFile()
        // copies it.
        bag.numbers.push_back({PT_SAVE_PASSWORD, 1});
        EXPECT_EQ(importFile(engine, "/root/old.pu", bag), 1344);
        EXPECT_EQ(engine.asked.front(), "entropy");
        const _Account a = huihome::stored("old");
        EXPECT_FALSE(a.cert.empty());
        EXPECT_EQ(a.params.rasVersion, 4u);
        EXPECT_EQ(huihome::secretText(a.password), kNewKeyPassword);
        ASSERT_EQ(a.connections.size(), 1u);
        EXPECT_EQ(a.connections[0].serverAddressText, "old.example");
        // The protocol "UDP" turns TCP off, while the single "as_port" value 4444 is used for both
        // port fields.
        EXPECT_FALSE(a.connections[0].tcp);
        EXPECT_EQ(a.connections[0].tcpPort, 4444);
        EXPECT_EQ(a.connections[0].udpPort, 4444);
        auto names = containersOn(kKeys);
        std::sort(names.begin(), names.end());
        // No container name was set for this key, so the file takes the key's title, including the
        // space.
        EXPECT_EQ(names, (std::vector<std::string>{"older key.p15", "older key.p15info"}));
        PContext ctx(engine);
        for (auto kind : {CertStorage::CT_CA, CertStorage::CT_AS}) {
            std::unique_ptr<CertStorage, void (*)(CertStorage *)> store(CertStorage::Open(ctx, kind),
                                                                        CertStorage::Close);
            std::list<int> slots;
            ASSERT_TRUE(store);
            store->List(slots);
            // The root comes from the user's chain and the server from "server_cert_chains"; the
            // count of one shows that the user's certificate from that chain was not put among the
            // roots.
            EXPECT_EQ(slots.size(), 1u) << kind;
        }
    });
}

TEST_F(ProfileImport, OlderProfileCommonSectionNameAndProtocolRules)
{
    inHome([&](ImportFrontEnd &engine) {
        const vrt::test::Bytes seed = vrt::test::randomBytes(40, 6);
        const std::string entropy(seed.begin(), seed.end());
        // Writes the profile over the one before and refills the queues, so each run starts with
        // its own entropy, name and an empty list of flags.
        auto run = [&](const std::string &json, const std::string &name = "x") {
            writeBytes("/root/p.pu", v4test::puProfile(json, kProfilePassword));
            engine.entropies = {{0, entropy}};
            engine.names = {name};
            engine.flagsSeen.clear();
            return importFile(engine, "/root/p.pu", bagOf({{PT_PROFILE_PASSWORD, kProfilePassword}}));
        };
        // No common section: the titled 1700 text and -1300.
        EXPECT_EQ(run(older(false, json::object())), -1300);
        ASSERT_FALSE(engine.shown.empty());
        EXPECT_EQ(engine.shown.back(),
                  (std::pair<int, std::string>{6, "Error: Configuration file does not contain the common section"}));

        // The proposed name carries the date; "3.7 tcp" is TCP with the
        // default ports.
        EXPECT_EQ(run(older(false, {{"as_address", "tcp.example"}, {"as_port", 9}, {"protocol", "3.7 tcp"}}),
                      "tcp"),
                  1341);
        EXPECT_EQ(engine.flagsSeen.back(), 0x1000u);
        const _Account a = huihome::stored("tcp");
        ASSERT_EQ(a.connections.size(), 1u);
        EXPECT_TRUE(a.connections[0].tcp);
        // The port 9 from the profile is not used with this protocol text: TCP gets 443 and UDP
        // 4433.
        EXPECT_EQ(a.connections[0].tcpPort, 443);
        EXPECT_EQ(a.connections[0].udpPort, 4433);

        // Without a name prompt answer the proposed name stays.
        writeBytes("/root/p.pu", v4test::puProfile(older(false, {{"as_address", "n.example"}}), kProfilePassword));
        engine.entropies = {{0, entropy}};
        engine.names.clear();
        HUI::ParameterBag bag = bagOf({{PT_PROFILE_PASSWORD, kProfilePassword}});
        // The queue of names is empty, so the dialog cancels; the bag is passed by reference
        // because the proposed name is read from it afterwards.
        EXPECT_EQ(importWith(engine, "/root/p.pu", bag), kCancelled);
        const std::string proposed = bag.getStrValue(PT_ACCOUNT_NAME);
        EXPECT_EQ(proposed.rfind("ras3_to_ras4_profile_", 0), 0u) << proposed;
        // The date and time change with every run, so only the length is compared: 21 characters
        // of prefix and 19 of time stamp make 40.
        EXPECT_EQ(proposed.size(), std::string("ras3_to_ras4_profile_2024-05-31_12:00:00").size()) << proposed;
    });
}

} // namespace

} // namespace hui_import_test
