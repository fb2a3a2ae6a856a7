// Key password and key entropy renewal on containers made by the test: a
// folder key storage and the user certificate store of a fresh home, the
// container's key bound to a stored certificate by its metadata.
#include "cert_fixtures.h"
#include "certs/cert_storage.h"
#include "config/cert_metadata.h"
#include "config/config.h"
#include "hui/hui.h"
#include "scripted_front_end.h"
#include "hui_home.h"
#include "key_records.h"
#include "keystorage/key_storage.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>

namespace hui_key_password_test {

using namespace UserInterface;
using vrt::test::Answer;
using vrt::test::bagOf;
using vrt::test::ScriptedFrontEnd;
using vrt::test::TempDir;
using namespace huihome;

namespace {

// Both passwords have to pass the strength check of command 21, because they serve as accepted new
// passwords below. The text "simple" is what that check turns down with -1160.
constexpr char kOld[] = "Old-pass1!";
constexpr char kNew[] = "New-pass2!";
// Stored straight after the container bytes in the key blob, and read back from there as the name
// shown in password prompts.
constexpr char kKeyName[] = "my key";

// One key in a folder storage, bound to the user certificate of slot
// `slot`; a certificate profile "work" for it.
struct KeyOnDisk {
    // Folder that holds the key storage, index the key's place in it, and slot the certificate's
    // place in the user store. The two numbers stay -1 until makeKey has added both entries.
    std::string device;
    int index = -1;
    int slot = -1;

    // Opens the storage anew on each call, so a test compares what is really on disk after a
    // command. It also checks the blob layout each time: 905 container bytes, then the key name
    // with no terminator. Only the container part is returned.
    std::vector<char> container(ScriptedFrontEnd &engine) const
    {
        PContext ctx(engine);
        // The storage closes itself through its own Close on return. It is declared after ctx, so
        // it is gone before the context it was opened with.
        std::unique_ptr<KeyStorage, void (*)(KeyStorage *)> s(KeyStorage::Open(ctx, device, "", DEVICE_PATH),
                                                              KeyStorage::Close);
        SecContainer blob;
        EXPECT_GE(s->Get(blob, index, -1), 0);
        // With "my key" that is 905 + 6 = 911 bytes.
        EXPECT_EQ(blob.size(), 905u + std::strlen(kKeyName));
        EXPECT_EQ(std::string(blob.begin() + 905, blob.end()), kKeyName);
        return std::vector<char>(blob.begin(), blob.begin() + std::min<size_t>(905, blob.size()));
    }
};

// Builds the chain a command follows from a certificate to its key: the container goes into the
// folder storage first, because the index Add returns has to be written into the certificate's
// metadata afterwards. Failures are only recorded with EXPECT, since a function returning a value
// cannot use ASSERT.
KeyOnDisk makeKey(ScriptedFrontEnd &engine, const std::string &fixtures, const std::string &device)
{
    KeyOnDisk k;
    k.device = device;
    PContext ctx(engine);
    const std::vector<char> c = vrt::test::pkcs15ContainerOf(fixtures + "/user.key", kOld);
    EXPECT_EQ(c.size(), 905u);
    std::unique_ptr<KeyStorage, void (*)(KeyStorage *)> keys(KeyStorage::Open(ctx, device, "", DEVICE_PATH),
                                                             KeyStorage::Close);
    EXPECT_TRUE(keys);
    SecContainer blob = secOf(std::string(c.begin(), c.end()) + kKeyName);
    k.index = keys->Add(blob);
    EXPECT_GE(k.index, 0);

    std::unique_ptr<CertStorage, void (*)(CertStorage *)> certs(CertStorage::Open(ctx, CertStorage::CT_USER),
                                                                CertStorage::Close);
    EXPECT_TRUE(certs);
    const std::vector<char> der = certfx::bytes("user.der");
    k.slot = certs->Add(secOf(std::string(der.begin(), der.end())), &ctx);
    EXPECT_GE(k.slot, 0);
    // Record 2 holds the storage type, record 1 the folder and record 0 the key index. Commands
    // need more than the index to find the key: a certificate carrying record 0 alone is answered
    // with -1121.
    CertMetadata meta(
        std::vector<CertMetadata::Record>{rec(2, le32(DEVICE_PATH)), rec(1, device), rec(0, le32(k.index))});
    EXPECT_EQ(certs->SetMeta(meta, k.slot, &ctx), 0);
    return k;
}

// Profiles name their certificate by this text form, at least four hex digits padded with zeros,
// so slot 26 becomes "001a". Sixteen bytes are enough for the eight digits of a 32-bit value and
// the terminator.
std::string hexSlot(int slot)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04x", slot);
    return text;
}

using KeyBody = std::function<void(ScriptedFrontEnd &, const std::string &fixtures, const std::string &device)>;

// Runs a test body with a new home and an empty key folder, or skips it. GTEST_SKIP returns from
// this helper only, so callers put all their work in the body and nothing after the call.
void withFreshHome(const KeyBody &body)
{
    if (!huihome::canRun())
        GTEST_SKIP() << "needs root and namespaces";
    const std::string fixtures = certfx::dir();
    if (fixtures.empty() || vrt::test::privateKeyOf(fixtures + "/user.key").empty())
        GTEST_SKIP() << "no GOST fixtures";
    // Declared before the call so that the folder outlives the body that stores keys in it.
    TempDir keys;
    huihome::inFreshHome([&](ScriptedFrontEnd &engine) { body(engine, fixtures, keys.path()); });
}

} // namespace

// Index mode picks the key by certificate slot through PT_CERT_INDEX as a number, without any
// stored profile: "any" is never created here.
TEST(HuiKeyPassword, IndexModeRefusalsLeaveTheContainerAndSuccessKeepsItsSlotLayout)
{
    withFreshHome([](ScriptedFrontEnd &engine, const std::string &fixtures, const std::string &device) {
        const KeyOnDisk key = makeKey(engine, fixtures, device);
        const std::vector<char> original = key.container(engine);
        // Proves the starting point, so that the old password failing at the end can only come
        // from the renewal.
        ASSERT_TRUE(opens(original, kOld));
        struct Case {
            const char *what;
            std::vector<std::pair<int, std::string>> texts;
            int expected;
        } cases[] = {
            {"same password", {{PT_KEY_PASSWORD, kOld}, {PT_NEW_KEY_PASSWORD, kOld}}, -1124},
            {"too simple", {{PT_KEY_PASSWORD, kOld}, {PT_NEW_KEY_PASSWORD, "simple"}}, -1160},
            {"wrong current", {{PT_KEY_PASSWORD, "Wrong-pass3!"}, {PT_NEW_KEY_PASSWORD, kNew}}, -1086},
            {"no profile name", {{PT_NEW_KEY_PASSWORD, kNew}}, -1004},
        };
        for (const auto &c : cases) {
            HUI::ParameterBag bag;
            // The expected code doubles as the switch: the -1004 case is the one that leaves the
            // profile name out. The slot is still given there, so a slot alone does not satisfy
            // the command.
            if (c.expected != -1004)
                bag.strings.emplace_back(PT_ACCOUNT_NAME, "any");
            for (const auto &[id, value] : c.texts)
                bag.strings.emplace_back(static_cast<ParameterType>(id), value);
            bag.numbers.push_back({PT_CERT_INDEX, key.slot});
            EXPECT_EQ(engine.SendCommand(21, bag), c.expected) << c.what;
            // Compares whole containers, as a refused command must not even encrypt the key again
            // under the same password.
            EXPECT_EQ(key.container(engine), original) << c.what;
        }
        EXPECT_EQ(engine.shown.size(), 2u); // the equal and the simple password

        // Asked for: the current password, then the new one.
        engine.keyPasswords = {{0, kOld}, {0, kNew}};
        // Carries neither password, which forces both prompts.
        auto bag = bagOf({{PT_ACCOUNT_NAME, "any"}}, {{PT_CERT_INDEX, key.slot}});
        ASSERT_EQ(engine.SendCommand(21, bag), 0);
        // Checks the order of the prompts as well as their text. The name in them is the tail
        // makeKey put behind the container, giving "key password:my key:0".
        EXPECT_EQ(engine.asked, (std::vector<std::string>{std::string("key password:") + kKeyName + ":0",
                                                          std::string("new key password:") + kKeyName + ":0"}));
        // Reading it back repeats the length and name checks, so the renewed container has to fill
        // the same 905 bytes and leave the name in place.
        const std::vector<char> renewed = key.container(engine);
        EXPECT_TRUE(opens(renewed, kNew));
        EXPECT_FALSE(opens(renewed, kOld));

        // A cancelled prompt changes nothing.
        auto cancelled = bagOf({{PT_ACCOUNT_NAME, "any"}}, {{PT_CERT_INDEX, key.slot}});
        // Both scripted answers are used up by now, and a front end with none left reports a
        // cancelled prompt.
        EXPECT_EQ(engine.SendCommand(21, cancelled), vrt::test::kCancelled);
        EXPECT_EQ(key.container(engine), renewed);
    });
}

TEST(HuiKeyPassword, KeyInformationThatCannotBeUsed)
{
    withFreshHome([](ScriptedFrontEnd &engine, const std::string &fixtures, const std::string &device) {
        const KeyOnDisk key = makeKey(engine, fixtures, device);
        PContext ctx(engine);
        std::unique_ptr<CertStorage, void (*)(CertStorage *)> certs(CertStorage::Open(ctx, CertStorage::CT_USER),
                                                                    CertStorage::Close);
        const std::vector<char> der = certfx::bytes("server.der");
        // A second certificate, stored without a key of its own, whose metadata will give an index
        // but not the storage it belongs to.
        const int bare = certs->Add(secOf(std::string(der.begin(), der.end())), &ctx);
        ASSERT_GE(bare, 0);
        CertMetadata onlyIndex(std::vector<CertMetadata::Record>{rec(0, le32(key.index))});
        ASSERT_EQ(certs->SetMeta(onlyIndex, bare, &ctx), 0);

        auto noType = bagOf({{PT_ACCOUNT_NAME, "any"}, {PT_KEY_PASSWORD, kOld}, {PT_NEW_KEY_PASSWORD, kNew}},
                            {{PT_CERT_INDEX, bare}});
        // The certificate is found but its key information is incomplete, hence -1121. Slot 77
        // below holds no certificate in this fresh store and gives -1120.
        EXPECT_EQ(engine.SendCommand(21, noType), -1121);
        auto noSlot = bagOf({{PT_ACCOUNT_NAME, "any"}, {PT_KEY_PASSWORD, kOld}}, {{PT_CERT_INDEX, 77}});
        EXPECT_EQ(engine.SendCommand(21, noSlot), -1120);

        // Profiles that have no key container to renew.
        _Account login("login");
        // presenceMask names the fields that count as set, so each profile below has to list
        // exactly those it fills in.
        login.authType = 1;
        login.userLogin = "bob";
        login.presenceMask = _Account::AuthType | _Account::UserLogin;
        _Account old("old");
        old.params.rasVersion = 3;
        // The slot is the good one made above, so the refusal is not about a missing certificate
        // or key.
        old.cert = hexSlot(key.slot);
        old.presenceMask = _Account::RasVersion | _Account::Cert;
        _Account junk("junk");
        // Not a hex number, so no slot comes out of it and the result is the same -1120 as for an
        // empty slot.
        junk.cert = "zz";
        junk.presenceMask = _Account::Cert;
        Config config(kCfg, "/root/syscfg", "/root/systemplate");
        for (_Account *a : {&login, &old, &junk})
            ASSERT_EQ(config.AddAccount(*a), 0);
        // "nobody" is never added and gets the code that a missing profile name gets. Commands 21
        // (password) and 39 (entropy) must agree on all four names.
        for (const auto &[name, expected] : std::vector<std::pair<std::string, int>>{
                 {"login", -1123}, {"old", -1123}, {"junk", -1120}, {"nobody", -1004}}) {
            auto bag = bagOf({{PT_ACCOUNT_NAME, name}, {PT_KEY_PASSWORD, kOld}, {PT_NEW_KEY_PASSWORD, kNew}});
            EXPECT_EQ(engine.SendCommand(21, bag), expected) << name;
            EXPECT_EQ(engine.SendCommand(39, bag), expected) << name;
        }
        // None of the refused commands may have touched the good key, including those for "old",
        // which points at it.
        EXPECT_TRUE(opens(key.container(engine), kOld));
    });
}

TEST(HuiKeyPassword, ProfileModeKeepsTheNewPassword)
{
    withFreshHome([](ScriptedFrontEnd &engine, const std::string &fixtures, const std::string &device) {
        const KeyOnDisk key = makeKey(engine, fixtures, device);
        // Command 6 stores a profile. Here the slot travels as hex text, not as the number used in
        // index mode, and PT_SAVE_PASSWORD 1 makes the profile keep the password.
        auto add = bagOf({{PT_OWNER_ACCOUNT, "work"}, {PT_CERT_INDEX, hexSlot(key.slot)}, {PT_KEY_PASSWORD, kOld}},
                         {{PT_SAVE_PASSWORD, 1}});
        ASSERT_EQ(engine.SendCommand(6, add), 0);
        ASSERT_EQ(secretText(stored("work").password), kOld);

        // The saved password opens the container; the new one is saved in
        // its place, so the next connect finds the password that works.
        auto change = bagOf({{PT_ACCOUNT_NAME, "work"}, {PT_NEW_KEY_PASSWORD, kNew}});
        ASSERT_EQ(engine.SendCommand(21, change), 0);
        // The bag had no current password, so an empty list shows that it came from the profile
        // and not from a prompt.
        EXPECT_TRUE(engine.asked.empty());
        EXPECT_TRUE(opens(key.container(engine), kNew));
        EXPECT_EQ(secretText(stored("work").password), kNew);

        // Fresh entropy under the same password: the seed is the user's.
        const std::string seed(40, 'e');
        // The scripted answer to the entropy request: result 0 and forty bytes that are easy to
        // recognise in the container later.
        engine.entropies.push_back({0, seed});
        auto entropy = bagOf({{PT_ACCOUNT_NAME, "work"}});
        ASSERT_EQ(engine.SendCommand(39, entropy), 0);
        const std::vector<char> after = key.container(engine);
        auto c = crypto::createPcks15Container();
        ASSERT_TRUE(c->load(after));
        // Sized to the forty seed bytes. The seed comes out masked, and body() turns it into the
        // plain bytes compared below.
        V4MaskedSecContainer got(40);
        V4SecContainer pw, plain;
        pw.assign(reinterpret_cast<const uint8_t *>(kNew), std::strlen(kNew));
        // Success also shows that the entropy renewal left the container under kNew.
        ASSERT_EQ(c->extractSeed(got, pw), crypto::Success);
        got.body(plain);
        EXPECT_EQ(std::string(plain.bytes.begin(), plain.bytes.end()), seed);
        EXPECT_EQ(secretText(stored("work").password), kNew);

        // A profile whose password was not saved keeps none.
        auto plainAdd = bagOf({{PT_OWNER_ACCOUNT, "nosave"}, {PT_CERT_INDEX, hexSlot(key.slot)}});
        ASSERT_EQ(engine.SendCommand(6, plainAdd), 0);
        // This profile has no saved password, so the current one has to be in the bag. The key is
        // shared with "work" and was last set to kNew, which makes this change lead back to kOld.
        auto back = bagOf({{PT_ACCOUNT_NAME, "nosave"}, {PT_KEY_PASSWORD, kNew}, {PT_NEW_KEY_PASSWORD, kOld}});
        ASSERT_EQ(engine.SendCommand(21, back), 0);
        // A successful change must not start saving a password the user chose not to keep.
        EXPECT_EQ(stored("nosave").password.size(), 0u);
        EXPECT_TRUE(opens(key.container(engine), kOld));
    });
}

TEST(HuiKeyPassword, PromptsFillTheBag)
{
    if (getuid() != 0 || !vrt::test::canIsolate())
        GTEST_SKIP() << "needs root and namespaces";
    EXPECT_EQ(vrt::test::runIsolated({"/root"},
                                     [] {
                                         HUI::Options o;
                                         o.semaphore = "/vrt_sem_keyprompt_" + std::to_string(getpid());
                                         o.loadCrypto = false;
                                         ScriptedFrontEnd engine(o);
                                         // Starts with leftovers: an old text and a number under
                                         // the password's id, plus a save flag of 0. Filling has
                                         // to replace the text and drop the number, or the bag
                                         // would hold two values for one id.
                                         HUI::ParameterBag bag = bagOf({{PT_KEY_PASSWORD, "stale"}},
                                                                       {{PT_KEY_PASSWORD, 3}, {PT_SAVE_PASSWORD, 0}});
                                         // Each answer is a result code, the typed text and an
                                         // optional save flag. Only the second one asks for
                                         // saving.
                                         engine.keyPasswords = {{0, "typed"}, {0, "fresh", true}};
                                         ASSERT_EQ(engine.fillKeyPassParam(bag, L"", 4), 0);
                                         EXPECT_EQ(bag.getStrValue(PT_KEY_PASSWORD), "typed");
                                         int count = 0;
                                         for (const auto &p : bag.numbers)
                                             count += p.id == PT_KEY_PASSWORD;
                                         EXPECT_EQ(count, 0);
                                         // An empty key name is replaced by one starting with
                                         // "imported_"; only that prefix is compared. The 4 passed
                                         // to the call ends the prompt.
                                         EXPECT_EQ(engine.asked[0].rfind("key password:imported_", 0), 0u);
                                         EXPECT_EQ(engine.asked[0].substr(engine.asked[0].size() - 2), ":4");

                                         ASSERT_EQ(engine.fillNewKeyPassParam(bag, L"ключ"), 0);
                                         EXPECT_EQ(bag.getStrValue(PT_NEW_KEY_PASSWORD), "fresh");
                                         EXPECT_EQ(engine.asked[1], "new key password:ключ:0");
                                         // The save flag is updated in place: the entry that began
                                         // as 0 is now 1, with no second entry beside it.
                                         ASSERT_EQ(bag.numbers.size(), 1u);
                                         EXPECT_EQ(bag.numbers.front().id, PT_SAVE_PASSWORD);
                                         EXPECT_EQ(bag.numbers.front().value, 1);

                                         // With no answers left the prompt is cancelled, and the
                                         // "fresh" from the call before must go too, so that a
                                         // caller cannot carry on with an outdated password.
                                         EXPECT_EQ(engine.fillNewKeyPassParam(bag, L"k"), vrt::test::kCancelled);
                                         EXPECT_FALSE(bag.isParamExists(PT_NEW_KEY_PASSWORD));
                                         // A named semaphore stays in the system after the process
                                         // ends until it is unlinked.
                                         sem_unlink(o.semaphore.c_str());
                                     }),
              0);
}

// Works on containers in memory, so it needs the fixtures but neither root nor a fresh home.
TEST(HuiKeyPassword, CheckPrivateKeyPassword)
{
    const std::string fixtures = certfx::dir();
    if (fixtures.empty() || vrt::test::privateKeyOf(fixtures + "/user.key").empty())
        GTEST_SKIP() << "no GOST fixtures";
    HUI::Options o;
    // The process id keeps runs going on at the same time from sharing one semaphore.
    o.semaphore = "/vrt_sem_keycheck_" + std::to_string(getpid());
    o.loadCrypto = false;
    ScriptedFrontEnd engine(o);
    const std::vector<char> container = vrt::test::pkcs15ContainerOf(fixtures + "/user.key", kOld);
    const std::vector<char> user = certfx::bytes("user.pem"), root = certfx::bytes("vroot.der");
    const std::vector<char> junk{'x', 'y'};
    // The call that succeeds. The refusals below each change one argument of it, so each code can
    // be traced to that argument. PEM and DER certificates are both taken, as are versions 4 and
    // 5.
    EXPECT_EQ(engine.checkPrivateKeyPassword(user, container, kOld, 4), 0);
    EXPECT_EQ(engine.checkPrivateKeyPassword(certfx::bytes("user.der"), container, kOld, 5), 0);
    EXPECT_EQ(engine.checkPrivateKeyPassword(user, container, kNew, 4), -1151);
    // The password opens the container, but the root certificate belongs to another key, which is
    // told apart from a wrong password (-1151).
    EXPECT_EQ(engine.checkPrivateKeyPassword(root, container, kOld, 4), -1041);
    EXPECT_EQ(engine.checkPrivateKeyPassword(junk, container, kOld, 4), -1098);
    EXPECT_EQ(engine.checkPrivateKeyPassword(user, junk, kOld, 4), -1085);
    // Another version means the PBKDF2 record, which these bytes are not.
    EXPECT_EQ(engine.checkPrivateKeyPassword(user, container, kOld, 3), -1085);
    sem_unlink(o.semaphore.c_str());
}

} // namespace hui_key_password_test
