// Profiles written by the command engine into a fresh home: root's home is
// a tmpfs of the test's own, so the stores and the XML configuration that
// the engine finds through the password database are the test's.
#include "cert_fixtures.h"
#include "config/cert_metadata.h"
#include "config/config.h"
#include "config/secret_text.h"
#include "hui/hui.h"
#include "hui/seed_container.h"
#include "scripted_front_end.h"
#include "hui_home.h"
#include "keystorage/key_storage.h"
#include "settings/entropy_seed_settings.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

namespace hui_accounts_test {

using namespace UserInterface;
using vrt::test::Answer;
using vrt::test::bagOf;
using vrt::test::ScriptedFrontEnd;
using namespace huihome;

namespace {

// Entries of a folder other than "." and "..".
int entries(const std::string &path)
{
    int n = 0;
    // A folder that is missing or can't be opened counts as 0, so a result of 0 doesn't prove that
    // the folder exists.
    if (DIR *d = opendir(path.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                ++n;
        closedir(d);
    }
    return n;
}

// A seed of exactly the accepted length made of one letter, so a test can tell which of several
// seeds ended up in a container.
std::string seedOf(char fill) { return std::string(vrt::seed::kSeedLength, fill); }

// The skip returns from this helper only, not from the calling test. Anything a test does with the
// fresh home therefore belongs inside the body it passes.
void withFreshHome(const std::function<void(ScriptedFrontEnd &)> &body)
{
    if (!huihome::canRun())
        GTEST_SKIP() << "needs root and namespaces";
    huihome::inFreshHome(body);
}

// A certificate profile named `name` bound to slot "0000", with its key
// password and PIN saved.
void addCertificateProfile(ScriptedFrontEnd &engine, const std::string &name)
{
    // The save flag matters: without it the engine drops the password and PIN, and the tests about
    // keeping or losing them would have nothing to look at. A failed assertion here returns only
    // from this helper, so the calling test goes on.
    auto bag = bagOf({{PT_OWNER_ACCOUNT, name},
                      {PT_SERVER_ADDRESS, "10.0.0.1"},
                      {PT_CERT_INDEX, "0000"},
                      {PT_KEY_PASSWORD, "key-secret"},
                      {PT_PIN, "1234"}},
                     {{PT_AUTH_TYPE, 0}, {PT_SAVE_PASSWORD, 1}});
    ASSERT_EQ(engine.SendCommand(6, bag), 0);
}

} // namespace

// Command 6 creates a profile. Each case must be refused with its own code and leave the
// configuration file as it was. The cases share one home, so a text wrongly written by one of them
// would also fail the comparison in those after it.
TEST(HuiAccounts, RefusedTextsWriteNothing)
{
    withFreshHome([](ScriptedFrontEnd &engine) {
        // The limit is tested from both sides: these 128 letters are accepted at the end of the
        // test, while the same text with a "b" added, 129 in all, gives -1099 for the server and
        // for the proxy address.
        const std::string address128(128, 'a');
        struct Case {
            std::vector<std::pair<int, std::string>> texts;
            int expected;
        } cases[] = {
            {{{PT_OWNER_ACCOUNT, "it's"}}, -1100},
            {{{PT_OWNER_ACCOUNT, "p"}, {PT_PROXY_AUTH, "basic\\x"}}, -1101},
            {{{PT_OWNER_ACCOUNT, "p"}, {PT_PROXY_LOGIN, "<me>"}}, -1102},
            {{{PT_OWNER_ACCOUNT, "p"}, {PT_PROXY_PASSWORD, "a\"b"}}, -1103},
            {{{PT_OWNER_ACCOUNT, "p"}, {PT_SERVER_ADDRESS, "10.0.0.1 x"}}, -1104},
            {{{PT_OWNER_ACCOUNT, "p"}, {PT_PROXY_IP, "proxy>"}}, -1105},
            {{{PT_OWNER_ACCOUNT, "p"}, {PT_SERVER_ADDRESS, address128 + "b"}}, -1099},
            {{{PT_OWNER_ACCOUNT, "p"}, {PT_PROXY_IP, address128 + "b"}}, -1099},
            {{{PT_OWNER_ACCOUNT, "p"}, {PT_LOCAL_ADDRESS, "10.0.0"}}, -22},
            {{{PT_OWNER_ACCOUNT, ""}}, -22},
        };
        for (const auto &c : cases) {
            HUI::ParameterBag bag;
            for (const auto &[id, value] : c.texts)
                bag.strings.emplace_back(static_cast<ParameterType>(id), value);
            // The text under test is the last of its case, after any profile name, so it serves as
            // the label of a failure.
            EXPECT_EQ(engine.SendCommand(6, bag), c.expected) << c.texts.back().second;
            EXPECT_EQ(readText(kCfg), kEmptyConfig) << c.texts.back().second;
        }
        // The longest address the session block holds is taken.
        auto bag = bagOf({{PT_OWNER_ACCOUNT, "long"}, {PT_SERVER_ADDRESS, address128}, {PT_CERT_INDEX, "0000"}});
        EXPECT_EQ(engine.SendCommand(6, bag), 0);
        const _Account a = stored("long");
        ASSERT_EQ(a.connections.size(), 1u);
        EXPECT_EQ(a.connections[0].serverAddressText, address128);
    });
}

// The first profile leaves out the save flag, the port and the protocol, to show what the engine
// fills in by itself. The second sets the flag and a port.
TEST(HuiAccounts, NewProfileGetsItsOwnConnectionAndSavesSecretsOnlyWhenAsked)
{
    withFreshHome([](ScriptedFrontEnd &engine) {
        auto bag = bagOf({{PT_OWNER_ACCOUNT, "office"},
                          {PT_SERVER_ADDRESS, "10.0.0.1"},
                          {PT_CERT_INDEX, "0000"},
                          {PT_KEY_PASSWORD, "not-kept"},
                          {PT_PIN, "0000"},
                          {PT_LOCAL_ADDRESS, "192.168.1.2"}},
                         {{PT_AUTH_TYPE, 0}, {PT_MTU, 1300}});
        ASSERT_EQ(engine.SendCommand(6, bag), 0);
        const std::string xml = readText(kCfg);
        EXPECT_NE(xml.find("<NAME>ras_10.0.0.1</NAME>"), std::string::npos) << xml;
        EXPECT_NE(xml.find("<TCP_PORT>443</TCP_PORT>"), std::string::npos) << xml;
        EXPECT_NE(xml.find("<UDP_PORT>443</UDP_PORT>"), std::string::npos) << xml;
        EXPECT_NE(xml.find("<CONNECTION_TYPE>TCP</CONNECTION_TYPE>"), std::string::npos) << xml;
        EXPECT_NE(xml.find("<USER>root</USER>"), std::string::npos) << xml;
        EXPECT_NE(xml.find("<LOCAL_ADDRESS>192.168.1.2</LOCAL_ADDRESS>"), std::string::npos) << xml;
        // The search is for the element names, not the secrets, so that an encrypted or empty
        // element would fail the test too.
        EXPECT_EQ(xml.find("KEY_PASSWORD"), std::string::npos) << xml;
        EXPECT_EQ(xml.find("KEY_PIN"), std::string::npos) << xml;
        const _Account a = stored("office");
        ASSERT_EQ(a.connections.size(), 1u);
        EXPECT_TRUE(a.connections[0].tcp);
        EXPECT_EQ(a.params.mtu, 1300u);

        // With flag 83 both are kept, encrypted.
        auto kept = bagOf({{PT_OWNER_ACCOUNT, "kept"},
                           {PT_SERVER_ADDRESS, "10.0.0.2"},
                           {PT_CERT_INDEX, "0000"},
                           {PT_KEY_PASSWORD, "key-secret"},
                           {PT_PIN, "4321"}},
                          {{PT_SAVE_PASSWORD, 1}, {PT_SERVER_PORT, 8443}});
        ASSERT_EQ(engine.SendCommand(6, kept), 0);
        // The password must not stand in the file as plain text, yet reading the profile back must
        // give the same words. Together the two checks show that it was stored in a reversible
        // form, neither dropped nor left readable.
        EXPECT_EQ(readText(kCfg).find("key-secret"), std::string::npos);
        const _Account k = stored("kept");
        EXPECT_EQ(secretText(k.password), "key-secret");
        EXPECT_EQ(secretText(k.pin), "4321");
        ASSERT_EQ(k.connections.size(), 1u);
        // One port parameter sets both the TCP and the UDP port.
        EXPECT_EQ(k.connections[0].tcpPort, 8443);
        EXPECT_EQ(k.connections[0].udpPort, 8443);

        // A second profile of the same name.
        EXPECT_EQ(engine.SendCommand(6, kept), -17);
    });
}

// Command 8 changes an existing profile, and only in the fields that the command carries. Two
// profiles with the same contents are used, so that the change of certificate on one can't disturb
// what is checked on the other.
TEST(HuiAccounts, ModifyKeepsUnmarkedFieldsAndANewCertificateDropsSavedSecrets)
{
    withFreshHome([](ScriptedFrontEnd &engine) {
        addCertificateProfile(engine, "same");
        addCertificateProfile(engine, "moved");

        // Only the MTU: everything else stays, the secrets too.
        auto mtu = bagOf({{PT_OWNER_ACCOUNT, "same"}, {PT_CERT_INDEX, "0000"}}, {{PT_MTU, 1200}});
        // The command also names certificate "0000", which the profile already has. Naming the
        // same certificate again must not count as a change, or the saved password and PIN would
        // be lost.
        ASSERT_EQ(engine.SendCommand(8, mtu), 0);
        _Account a = stored("same");
        EXPECT_EQ(a.params.mtu, 1200u);
        ASSERT_EQ(a.connections.size(), 1u);
        EXPECT_EQ(a.connections[0].serverAddressText, "10.0.0.1");
        EXPECT_EQ(a.cert, "0000");
        EXPECT_EQ(secretText(a.password), "key-secret");
        EXPECT_EQ(secretText(a.pin), "1234");

        // Another certificate: the saved password and PIN opened the old key.
        auto other = bagOf({{PT_OWNER_ACCOUNT, "moved"}, {PT_CERT_INDEX, "0001"}});
        ASSERT_EQ(engine.SendCommand(8, other), 0);
        a = stored("moved");
        EXPECT_EQ(a.cert, "0001");
        EXPECT_EQ(a.password.size(), 0u);
        EXPECT_EQ(a.pin.size(), 0u);
        ASSERT_EQ(a.connections.size(), 1u);
        // Only the secrets go with the old certificate; the connection stays.
        EXPECT_EQ(a.connections[0].serverAddressText, "10.0.0.1");

        // A rename to a taken name changes nothing.
        const std::string before = readText(kCfg);
        auto rename = bagOf({{PT_OWNER_ACCOUNT, "same"}, {PT_NEW_ACCOUNT_NAME, "moved"}});
        EXPECT_EQ(engine.SendCommand(8, rename), -17);
        EXPECT_EQ(readText(kCfg), before);
        auto missing = bagOf({{PT_OWNER_ACCOUNT, "nobody"}}, {{PT_MTU, 1}});
        // Changing a profile that doesn't exist is an error; it does not create one.
        EXPECT_EQ(engine.SendCommand(8, missing), -1006);
        // A new name goes through the same character check as the name of a new profile, with the
        // same code -1100.
        auto quote = bagOf({{PT_OWNER_ACCOUNT, "same"}, {PT_NEW_ACCOUNT_NAME, "a'b"}});
        EXPECT_EQ(engine.SendCommand(8, quote), -1100);
        EXPECT_EQ(readText(kCfg), before);
    });
}

// Authentication type 0 is the certificate profile and type 1 the login profile. Switching needs a
// login name in the same command, as the stored profile has none. The switch must also remove what
// belonged to the certificate.
TEST(HuiAccounts, CertificateProfileBecomesLoginOnlyWithALogin)
{
    withFreshHome([](ScriptedFrontEnd &engine) {
        addCertificateProfile(engine, "cert");
        const std::string before = readText(kCfg);
        auto noLogin = bagOf({{PT_OWNER_ACCOUNT, "cert"}}, {{PT_AUTH_TYPE, 1}});
        EXPECT_EQ(engine.SendCommand(8, noLogin), -22);
        EXPECT_EQ(readText(kCfg), before);

        // A login profile needs a seed, and the engine asks the front end for it. The answer has
        // to be queued before the command, since with an empty queue the prompt counts as
        // cancelled.
        engine.entropies.push_back({0, seedOf('s')});
        auto login = bagOf({{PT_OWNER_ACCOUNT, "cert"}, {PT_USER_LOGIN, "bob"}}, {{PT_AUTH_TYPE, 1}});
        ASSERT_EQ(engine.SendCommand(8, login), 0);
        const _Account a = stored("cert");
        EXPECT_EQ(a.authType, 1);
        EXPECT_EQ(a.userLogin, "bob");
        EXPECT_TRUE(a.cert.empty());
        EXPECT_EQ(a.pin.size(), 0u);
        // The certificate and PIN are gone, and the key metadata that leads to the new seed
        // container has taken their place.
        EXPECT_FALSE(a.keyMeta.empty());
        const std::string xml = readText(kCfg);
        // The dropped fields must be absent from the file, not written as empty elements.
        EXPECT_EQ(xml.find("KEY_PASSWORD"), std::string::npos) << xml;
        EXPECT_EQ(xml.find("<CERT>"), std::string::npos) << xml;
    });
}

TEST(HuiAccounts, LoginProfilesGetSeedContainersInTheSeedStorage)
{
    withFreshHome([](ScriptedFrontEnd &engine) {
        // Cancelling the entropy prompt stores nothing.
        auto first = bagOf({{PT_OWNER_ACCOUNT, "login1"}, {PT_USER_LOGIN, "bob"}, {PT_SERVER_ADDRESS, "10.0.0.9"}},
                           {{PT_AUTH_TYPE, 1}});
        // No answer has been queued yet, so the prompt is cancelled, and the engine must pass that
        // code on. The same command succeeds further down once seeds are there.
        EXPECT_EQ(engine.SendCommand(6, first), vrt::test::kCancelled);
        EXPECT_EQ(readText(kCfg), kEmptyConfig);
        EXPECT_EQ(entries("/root/.vrt/seed"), 0);

        // A login profile with protocol version 3 is refused, and this happens before any seed is
        // queued.
        auto v3 = bagOf({{PT_OWNER_ACCOUNT, "old"}, {PT_USER_LOGIN, "bob"}}, {{PT_AUTH_TYPE, 1}, {PT_RAS_VERSION, 3}});
        EXPECT_EQ(engine.SendCommand(6, v3), -22);

        // Answers are used in order: "a" goes to login1 and "b" to login2. The check of the seeds
        // below would fail if the engine used the first answer again for the second profile.
        engine.entropies.push_back({0, seedOf('a')});
        engine.entropies.push_back({0, seedOf('b')});
        ASSERT_EQ(engine.SendCommand(6, first), 0);
        auto second = bagOf({{PT_OWNER_ACCOUNT, "login2"}, {PT_USER_LOGIN, "eve"}}, {{PT_AUTH_TYPE, 1}});
        ASSERT_EQ(engine.SendCommand(6, second), 0);

        PContext ctx(engine);
        // The storage is opened through the context, so it is declared after it: locals are
        // destroyed in reverse order, and the storage closes while the context still exists.
        std::unique_ptr<KeyStorage, void (*)(KeyStorage *)> seeds(KeyStorage::Open(ctx, "", "", SEED_FS),
                                                                  KeyStorage::Close);
        ASSERT_TRUE(seeds);
        std::vector<int32_t> indexes;
        for (const char *name : {"login1", "login2"}) {
            const _Account a = stored(name);
            // The profile holds no seed, only base64 text of a small list of records that says
            // where the container lies. The test follows it from the profile to the index, from
            // there to the container and on to the seed.
            const VrtSecContainer image = vrt::config::base64Decode(a.keyMeta);
            const CertMetadata meta(SecContainer(image.data(), image.data() + image.size()));
            // The order is fixed: the storage type, then the index in that storage, then an empty
            // record. The record types are therefore 2, 0 and 1.
            ASSERT_EQ(meta.records.size(), 3u) << name;
            EXPECT_EQ(meta.records[0].type, 2);
            EXPECT_EQ(meta.records[1].type, 0);
            EXPECT_EQ(meta.records[2].type, 1);
            ASSERT_EQ(meta.records[0].value.size(), 4u);
            ASSERT_EQ(meta.records[1].value.size(), 4u);
            EXPECT_EQ(meta.records[2].value.size(), 0u);
            int32_t type = 0, index = 0;
            // The values are plain bytes with no promise of alignment, so they are copied into
            // integers. The sizes were asserted above, which keeps each copy of 4 bytes within its
            // value.
            std::memcpy(&type, meta.records[0].value.data(), 4);
            std::memcpy(&index, meta.records[1].value.data(), 4);
            EXPECT_EQ(type, 6);
            indexes.push_back(index);

            // The container opens with the built-in password and holds the
            // seed the user gave.
            SecContainer bytes;
            // The index comes from the profile's own metadata, so a wrong index would fetch the
            // other profile's container, or none, and fail the comparison of seeds.
            ASSERT_GE(seeds->Get(bytes, index, -1), 0);
            auto container = crypto::createPcks15Container();
            ASSERT_TRUE(container->load(std::vector<char>(bytes.begin(), bytes.end())));
            // The seed comes out masked, and body() turns it into the plain bytes needed for the
            // comparison.
            V4MaskedSecContainer seed(vrt::seed::kSeedLength);
            ASSERT_EQ(container->extractSeed(seed, vrt::seed::containerPassword()), crypto::Success);
            V4SecContainer plain;
            seed.body(plain);
            EXPECT_EQ(std::string(plain.bytes.begin(), plain.bytes.end()),
                      seedOf(std::string(name) == "login1" ? 'a' : 'b'));
        }
        // Each profile has a container of its own; with a shared one, the second seed would have
        // replaced the first.
        EXPECT_NE(indexes[0], indexes[1]);
        EXPECT_NE(readText(kCfg).find("<NAME>ras_10.0.0.9</NAME>"), std::string::npos);
    });
}

TEST(HuiAccounts, StoredSeedIsUsedWithoutAskingAndAShortOneIsReplaced)
{
    withFreshHome([](ScriptedFrontEnd &engine) {
        // Saved under the engine's own user name, since the engine looks for the stored seed of
        // that user.
        EntropySeedSettings settings(engine.username);
        settings.data.seed = seedOf('z');
        settings.data.timestamp = 1;
        ASSERT_TRUE(settings.saveConfig());
        _Account a("x");
        ASSERT_EQ(engine.fillSeedInfo(a, 4), 0);
        // The front end records each prompt, so an empty list proves that the stored seed was
        // enough.
        EXPECT_TRUE(engine.asked.empty());
        EXPECT_TRUE(a.presenceMask & _Account::KeyMeta);

        // Five bytes are no usable seed. The engine must then ask as if none were stored, and as
        // no answer is queued, the prompt is cancelled.
        settings.data.seed = "short";
        ASSERT_TRUE(settings.saveConfig());
        _Account b("y");
        EXPECT_EQ(engine.fillSeedInfo(b, 4), vrt::test::kCancelled);
        EXPECT_EQ(engine.asked, std::vector<std::string>{"entropy"});
        // A failed call must leave the account untouched, with no bit set for a field that was
        // never filled. That also lets the next step use the same account again.
        EXPECT_EQ(b.presenceMask, 0u);
        EXPECT_TRUE(b.keyMeta.empty());
        // A front end that answers with too few bytes.
        engine.entropies.push_back({0, "tiny"});
        // An answer from the user is held to the same length as a stored seed: the four bytes of
        // "tiny" give an error, not a weak container.
        EXPECT_EQ(engine.fillSeedInfo(b, 4), -1040);
        EXPECT_TRUE(b.keyMeta.empty());
    });
}

// Setting a certificate touches two places, the certificate store and the configuration file. Each
// refusal below must leave both as they were, whichever step it fails in.
TEST(HuiAccounts, RefusedCertificateLeavesStoreAndConfigurationUnchanged)
{
    const std::string fixtures = certfx::dir();
    if (fixtures.empty())
        GTEST_SKIP() << "no certificate fixtures";
    withFreshHome([&](ScriptedFrontEnd &engine) {
        addCertificateProfile(engine, "p");
        addCertificateProfile(engine, "q");
        const std::string before = readText(kCfg);
        const std::string junk = "/root/junk.cer";
        certfx::writeText(junk, "not a certificate");
        auto bad = bagOf({{PT_OWNER_ACCOUNT, "p"}, {PT_CERT_PATH, junk}, {PT_KEY_CONTAINER, "c"}});
        // Any negative code will do, as the test is about what is left behind and not about how
        // the certificate reader words its refusal.
        EXPECT_LT(engine.SendCommand(8, bad), 0);
        EXPECT_EQ(readText(kCfg), before);
        EXPECT_EQ(entries("/root/.vrt/cert/user"), 0);

        // A good certificate whose profile cannot be written: the store
        // keeps no certificate that no profile names.
        auto orphan = bagOf({{PT_OWNER_ACCOUNT, "p"},
                             {PT_NEW_ACCOUNT_NAME, "q"},
                             {PT_CERT_PATH, fixtures + "/user.pem"},
                             {PT_KEY_CONTAINER, "c"}});
        EXPECT_EQ(engine.SendCommand(8, orphan), -17);
        EXPECT_EQ(readText(kCfg), before);
        EXPECT_EQ(entries("/root/.vrt/cert/user"), 0);

        // The same certificate for a profile that can be written.
        auto good = bagOf({{PT_OWNER_ACCOUNT, "p"}, {PT_CERT_PATH, fixtures + "/user.pem"}, {PT_KEY_CONTAINER, "c"}});
        ASSERT_EQ(engine.SendCommand(8, good), 0);
        EXPECT_EQ(stored("p").cert, "0000");
        // The profile was bound to "0000" from the start, so the index alone would prove little.
        // The count of one entry shows that the certificate was really stored this time.
        EXPECT_EQ(entries("/root/.vrt/cert/user"), 1);
    });
}

TEST(HuiAccounts, DefaultProfileIsSetAndClearedWithItsProfile)
{
    withFreshHome([](ScriptedFrontEnd &engine) {
        auto bag = bagOf({{PT_OWNER_ACCOUNT, "main"}, {PT_CERT_INDEX, "0000"}}, {{PT_SET_DEFAULT, 1}});
        ASSERT_EQ(engine.SendCommand(6, bag), 0);
        // A second reader of the file that the engine writes, independent of the engine's own
        // objects.
        Config config(kCfg, "/root/syscfg", "/root/systemplate");
        VrtParamsStruct params;
        config.GetParams(params);
        EXPECT_EQ(params.def_account, "main");

        auto del = bagOf({{PT_ACCOUNT_NAME, "main"}});
        EXPECT_EQ(engine.SendCommand(7, del), 0);
        VrtParamsStruct after;
        // Read through the same object as before, so it must notice that the engine has changed
        // the file since. The structure is a new one, so the earlier name can't linger in it.
        config.GetParams(after);
        EXPECT_TRUE(after.def_account.empty());
        EXPECT_EQ(readText(kCfg).find("<ACCOUNT>"), std::string::npos);
        // The profile is already gone, so deleting it again reports the same code as changing an
        // unknown one. A command without a name is refused differently, with -22.
        EXPECT_EQ(engine.SendCommand(7, del), -1006);
        auto none = bagOf({});
        EXPECT_EQ(engine.SendCommand(7, none), -22);
    });
}

} // namespace hui_accounts_test
