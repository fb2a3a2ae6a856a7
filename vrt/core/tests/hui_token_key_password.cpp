// The key password renewal on a PKCS#11 token (SoftHSM2) through the storage
// library: a container of the current format (named by its information
// block) and a legacy one (a 905-byte record with the name after it). The
// library asks its PIN through a callback that hands over the engine's
// storage PIN, as the front ends' callbacks do.
#include "cert_fixtures.h"
#include "certs/cert_storage.h"
#include "config/cert_metadata.h"
#include "hui/hui.h"
#include "scripted_front_end.h"
#include "hui_home.h"
#include "key_records.h"
#include "keystorage/key_storage.h"
#include "storage_loader/storage_loader.h"
#include "test_util.h"
#include "token_keys.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace hui_token_key_password {

using namespace UserInterface;
using vrt::test::bagOf;
using vrt::test::TempDir;
using namespace huihome;

namespace {

// Two key containers are put on a SoftHSM2 token and each is tied to a certificate through that
// certificate's metadata, so that command 21 can find a key from a certificate index alone. The
// command then runs three times: with wrong PINs before the right one, with the right PIN at once,
// and with a prompt that is cancelled. The library's PIN callback reaches the running engine
// through g_engine, which therefore has to be set before the storages are used.
constexpr char kOld[] = "Old-pass1!";
constexpr char kNew[] = "New-pass2!";
constexpr char kUserPin[] = "40917253";

class TokenFrontEnd : public vrt::test::ScriptedFrontEnd {
public:
    using ScriptedFrontEnd::ScriptedFrontEnd;
    // Copies the remembered PIN out of its container; the result is empty while no PIN has been
    // remembered.
    std::string currentStoragePin() const
    {
        if (!storagePin)
            return {};
        VrtSecContainer plain;
        storagePin->getPasswdContainer(plain);
        return std::string(plain.begin(), plain.end());
    }
    void setStoragePinForTest(const std::string &pin) { rememberStoragePin(pin); }
};

// The callback has no parameter that carries the engine, so it finds it here. While this is null,
// the callback hands over an empty PIN.
TokenFrontEnd *g_engine = nullptr;

int enginePin(unsigned long, const char *, char *pin, unsigned int *length)
{
    const std::string value = g_engine ? g_engine->currentStoragePin() : std::string();
    // No terminating zero is written: the length alone delimits the PIN, 8 for kUserPin.
    std::memcpy(pin, value.data(), value.size());
    *length = static_cast<unsigned int>(value.size());
    return 0;
}

} // namespace

TEST(HuiKeyPasswordToken, CurrentAndLegacyContainersAreRenewedOnTheToken)
{
    if (!huihome::canRun())
        GTEST_SKIP() << "needs root and namespaces";
    const std::string fixtures = certfx::dir();
    if (fixtures.empty() || vrt::test::privateKeyOf(fixtures + "/user.key").empty())
        GTEST_SKIP() << "no GOST fixtures";
    // Declared outside the lambda, so the token's directory outlives the SoftHsmToken built on it.
    TempDir tokens;
    if (vrt::test::softHsmModule().empty())
        GTEST_SKIP() << "softhsm2 is not installed";
    huihome::inFreshHome<TokenFrontEnd>([&](TokenFrontEnd &engine) {
        vrt::test::SoftHsmToken hsm(tokens.path(), STORAGE_LIBRARY_FILE, "keys", kUserPin, enginePin);
        ASSERT_TRUE(hsm.ready()) << hsm.skipped;
        g_engine = &engine;
        const StoragesManager::StorageInfo *token = &hsm.info;

        PContext ctx(engine);
        const std::vector<char> container = vrt::test::pkcs15ContainerOf(fixtures + "/user.key", kOld);
        // The legacy checks below cut the stored bytes at offset 905, so the fixture must have
        // exactly this size.
        ASSERT_EQ(container.size(), 905u);
        std::unique_ptr<KeyStorage, void (*)(KeyStorage *)> keys(KeyStorage::Open(ctx, token->id, kUserPin,
                                                                                  DEVICE_PKCS11),
                                                                 KeyStorage::Close);
        ASSERT_TRUE(keys);
        std::string current, legacy;
        // From here the callback can answer with the right PIN while the two containers are added.
        engine.setStoragePinForTest(kUserPin);
        SecContainer currentBytes = secOf(std::string(container.begin(), container.end()));
        const vrt::test::Bytes pub = vrt::test::randomBytes(64, 9);
        const std::string info = vrt::test::containerInfo("current key", pub, 2, 0x20002, 15);
        ASSERT_FALSE(info.empty());
        ASSERT_EQ(0, keys->Add(currentBytes, info, token->device, "cur", current));
        // The name follows the record directly, giving 905 + 10 = 915 bytes. The information block
        // passed to Add is empty, unlike the one for the current container.
        SecContainer legacyBytes = secOf(std::string(container.begin(), container.end()) + "legacy key");
        ASSERT_EQ(0, keys->Add(legacyBytes, "", token->device, "leg", legacy));

        std::unique_ptr<CertStorage, void (*)(CertStorage *)> certs(CertStorage::Open(ctx, CertStorage::CT_USER),
                                                                    CertStorage::Close);
        ASSERT_TRUE(certs);
        // Index 0 pairs user.der with the current container, index 1 server.der with the legacy
        // one.
        int slots[2];
        const char *ders[2] = {"user.der", "server.der"};
        const std::string *fqcns[2] = {&current, &legacy};
        for (int i = 0; i < 2; ++i) {
            const std::vector<char> der = certfx::bytes(ders[i]);
            slots[i] = certs->Add(secOf(std::string(der.begin(), der.end())), &ctx);
            ASSERT_GE(slots[i], 0);
            // These records lead from the certificate to its key: the device type, the token's id
            // and the container name that Add returned.
            CertMetadata meta(std::vector<CertMetadata::Record>{rec(2, le32(DEVICE_PKCS11)), rec(1, token->id),
                                                               rec(4, *fqcns[i])});
            ASSERT_EQ(certs->SetMeta(meta, slots[i], &ctx), 0);
        }
        // Drops the PIN used for the setup, so that it cannot answer for the commands below.
        engine.setStoragePinForTest("");
        // The next refresh logs in again and asks for the PIN.
        StorageDeviceLogoutById(token->id.c_str());

        // Wrong PINs first: the token refuses each (library error 26) and
        // the engine asks again, as often as it takes, until one is right.
        engine.pins = {{0, "11111111"}, {0, "22222222"}, {0, "33333333"}, {0, "44444444"}, {0, kUserPin}};
        // The PIN in the bag is wrong too, so the command can succeed only through the prompts:
        // four wrong answers, then kUserPin, which makes the five counted below.
        auto renewCurrent = bagOf({{PT_ACCOUNT_NAME, "token"},
                                   {PT_PIN, "00000000"},
                                   {PT_KEY_PASSWORD, kOld},
                                   {PT_NEW_KEY_PASSWORD, kNew}},
                                  {{PT_CERT_INDEX, slots[0]}});
        ASSERT_EQ(engine.SendCommand(21, renewCurrent), 0);
        EXPECT_EQ(engine.asked.size(), 5u);
        EXPECT_TRUE(engine.pins.empty());
        SecContainer stored;
        ASSERT_GE(keys->Get(stored, current, -1), 0);
        const std::vector<char> renewed(stored.begin(), stored.end());
        // Both checks are needed: the new password must open the container, and the old one must
        // no longer do so.
        EXPECT_TRUE(opens(renewed, kNew));
        EXPECT_FALSE(opens(renewed, kOld));

        // The legacy record keeps its 905 bytes and the name after them.
        auto renewLegacy = bagOf({{PT_ACCOUNT_NAME, "token"},
                                  {PT_PIN, kUserPin},
                                  {PT_KEY_PASSWORD, kOld},
                                  {PT_NEW_KEY_PASSWORD, kNew}},
                                 {{PT_CERT_INDEX, slots[1]}});
        ASSERT_EQ(engine.SendCommand(21, renewLegacy), 0);
        ASSERT_GE(keys->Get(stored, legacy, -1), 0);
        ASSERT_EQ(stored.size(), 905u + std::strlen("legacy key"));
        EXPECT_EQ(std::string(stored.begin() + 905, stored.end()), "legacy key");
        EXPECT_TRUE(opens(std::vector<char>(stored.begin(), stored.begin() + 905), kNew));

        // Cancelling the PIN prompt ends the command with the cancel.
        engine.pins.clear();
        // The PIN is wrong again and no scripted answer is left. The passwords are swapped because
        // this container is now under kNew.
        auto cancelled = bagOf({{PT_ACCOUNT_NAME, "token"},
                                {PT_PIN, "00000000"},
                                {PT_KEY_PASSWORD, kNew},
                                {PT_NEW_KEY_PASSWORD, kOld}},
                               {{PT_CERT_INDEX, slots[0]}});
        EXPECT_EQ(engine.SendCommand(21, cancelled), vrt::test::kCancelled);
        // Left to their destructors, the storages would close only after g_engine is null, when
        // the callback has no PIN to give.
        keys.reset();
        certs.reset();
        g_engine = nullptr;
    });
}

} // namespace hui_token_key_password
