// Client keys from the user's key containers: certificates of the shared TLS
// PKI installed with their keys in record and PKCS#15 containers (in the
// user's folder storage, or on a SoftHSM2 token behind its PIN), the GUI
// answered by the command-handler double. The key made must be the
// certificate's (X509_check_private_key) and sign what `openssl pkeyutl
// -verify` accepts. Runs as root in a mount namespace with fresh /root and
// /etc/vrt.
#include "CryptoUtils/Certificate.h"
#include "CryptoUtils/KeyContainer.h"
#include "CryptoUtils/PrivateKeyFor.h"
#include "Coro/AsioTask.h"
#include "Coro/CoroPool.h"
#include "cmd_handler_double.h"
#include "config/config.h"
#include "key_container_fixtures.h"
#include "log/log.h"
#include "run_main.h"
#include "keystorage/storages_manager.h"
#include "settings/personals.h"
#include "settings/safe_file.h"
#include "softhsm.h"
#include "storage_loader/storage_loader.h"
#include "tls_pki.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace key_container_private_key_test {

namespace {

using keytest::Bytes;
using testing_coro::runMain;

constexpr char kUser[] = "root";
// An ordinary account as the GUI's user.
constexpr char kOtherUser[] = "tlskeys";
constexpr int kPasswordQuestion = 28;
constexpr int kNewPasswordQuestion = 63;
constexpr int kEntropyQuestion = 30;
constexpr int kPinQuestion = 46;
constexpr char kTokenPin[] = "40917253";

int questionsOf(int code)
{
    int n = 0;
    for (const auto &frame : vrt::test::sentFrames())
        n += frame.code == code;
    return n;
}

// The key signs a digest that openssl verifies with the certificate.
void expectSignsForCertificate(EVP_PKEY *key, const std::string &certificateFile, const vrt::test::TempDir &dir)
{
    const Bytes digest = vrt::test::randomBytes(key && EVP_PKEY_bits(key) > 256 ? 64 : 32, 21);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr), EVP_PKEY_CTX_free);
    ASSERT_TRUE(ctx);
    ASSERT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
    size_t length = 0;
    ASSERT_EQ(EVP_PKEY_sign(ctx.get(), nullptr, &length, digest.data(), digest.size()), 1);
    Bytes signature(length);
    ASSERT_EQ(EVP_PKEY_sign(ctx.get(), signature.data(), &length, digest.data(), digest.size()), 1);
    signature.resize(length);
    vrt::test::writeFile(dir.file("digest"), digest);
    vrt::test::writeFile(dir.file("signature"), signature);
    const auto verdict = vrt::test::runOpenssl({"pkeyutl", "-verify", "-certin", "-inkey", certificateFile, "-in",
                                                dir.file("digest"), "-sigfile", dir.file("signature")});
    EXPECT_EQ(verdict.status, 0) << verdict.output;
}

class PrivateKeyForTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { vrt::log::reset_external_logger(); }

    void SetUp() override
    {
        pki = vrt::test::tlsPki();
        if (!pki)
            GTEST_SKIP() << "openssl could not make the GOST PKI here";
        if (!vrt::test::canIsolate())
            GTEST_SKIP() << "needs root for a private /root";
    }

    // `body` as the main coroutine of a child with its own /root, /home and
    // /etc/vrt, the GUI's user `user` (root, or kOtherUser with a home of
    // its own there).
    void isolated(const std::function<void()> &body, const std::string &user = kUser)
    {
        const int status = vrt::test::runIsolated(
            {"/root", "/etc/vrt", "/home"},
            [&] {
                if (user != kUser) {
                    const Bytes accounts = vrt::test::readFile("/etc/passwd");
                    vrt::test::overlayFile("/etc/passwd", std::string(accounts.begin(), accounts.end()) + user +
                                                              ":x:3102:3102::/home/" + user + ":/bin/sh\n");
                    const std::string home = "/home/" + user;
                    ASSERT_EQ(::chmod("/home", 0755), 0);
                    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
                    ASSERT_EQ(::chown(home.c_str(), 3102, 3102), 0);
                }
                keytest::seedGenerator();
                vrt::test::setFrontendUserName(user);
                vrt::test::clearSentFrames();
                crypto_utils::setKeyLoadingPollMilliseconds(5);
                runMain(body);
            },
            0700, false);
        EXPECT_EQ(status, 0);
    }

    static vrt::test::GuiAnswers answers(const std::string &secret, bool save = false, bool entropy = false)
    {
        vrt::test::GuiAnswers a;
        a.secret = secret;
        a.saveSecret = save;
        a.entropyUpdated = entropy;
        return a;
    }

    const vrt::test::TlsPki *pki = nullptr;
};

struct KeyCase {
    const char *what;
    const char *certificate;
    size_t keyLength;
    bool pkcs15;
    int keyNid;
};

TEST_F(PrivateKeyForTest, KeysOfBothFormatsMatchTheirCertificates)
{
    const std::vector<KeyCase> cases{
        {"2012-256 in a record", "client256", 32, false, NID_id_GostR3410_2012_256},
        {"2012-256 in PKCS#15", "client256", 32, true, NID_id_GostR3410_2012_256},
        {"2012-512 in PKCS#15", "client512", 64, true, NID_id_GostR3410_2012_512},
    };
    // Each case in a fresh home: one certificate, one container.
    for (const KeyCase &c : cases) {
        SCOPED_TRACE(c.what);
        isolated([&] {
            vrt::test::TempDir dir;
            const Bytes scalar = keytest::scalarOf(pki->key(c.certificate), c.keyLength);
            ASSERT_EQ(scalar.size(), c.keyLength);
            const Bytes container =
                c.pkcs15 ? keytest::pkcs15Container(scalar, "pw") : keytest::recordContainer(scalar, "pw");
            keytest::installUserKey(kUser, pki->der(c.certificate), container, "container");
            vrt::test::setGuiAnswers(answers("pw"));
            const auto certificate = crypto_utils::Certificate::fromFile(pki->pem(c.certificate));
            auto [status, key] = crypto_utils::PrivateKeyFor(certificate, c.keyNid);
            ASSERT_EQ(status, 0);
            ASSERT_TRUE(key);
            EXPECT_EQ(questionsOf(kPasswordQuestion), 1);
            std::unique_ptr<X509, decltype(&X509_free)> x509(certificate.getX509(), X509_free);
            EXPECT_EQ(X509_check_private_key(x509.get(), key.get()), 1);
            expectSignsForCertificate(key.get(), pki->pem(c.certificate), dir);
        });
    }
}

TEST_F(PrivateKeyForTest, SavedOrAskedPassword)
{
    isolated([&] {
        const Bytes scalar = keytest::scalarOf(pki->key("client256"), 32);
        const int index = keytest::installUserKey(kUser, pki->der("client256"), keytest::recordContainer(scalar, "pw"), "c");
        const auto certificate = crypto_utils::Certificate::fromFile(pki->pem("client256"));

        // Asked, wrong: the decryption's status, nothing saved.
        vrt::test::setGuiAnswers(answers("wrong", true));
        EXPECT_EQ(crypto_utils::PrivateKeyFor(certificate, NID_id_GostR3410_2012_256).first, -1086);
        Config config(Personals(kUser, "").cfgPath);
        VrtSecContainer saved;
        EXPECT_FALSE(config.GetKeyContainerPassword(index, saved, false));

        // Asked with the save request: saved once it decrypted.
        vrt::test::setGuiAnswers(answers("pw", true));
        EXPECT_EQ(crypto_utils::PrivateKeyFor(certificate, NID_id_GostR3410_2012_256).first, 0);
        ASSERT_TRUE(config.GetKeyContainerPassword(index, saved, false));
        EXPECT_EQ(std::string(saved.begin(), saved.end()), "pw");

        // Saved: nobody is asked.
        vrt::test::clearSentFrames();
        vrt::test::setGuiAnswers(answers("wrong"));
        EXPECT_EQ(crypto_utils::PrivateKeyFor(certificate, NID_id_GostR3410_2012_256).first, 0);
        EXPECT_EQ(questionsOf(kPasswordQuestion), 0);
    });
}

TEST_F(PrivateKeyForTest, StorageAndMetadataFailures)
{
    isolated([&] {
        vrt::test::setGuiAnswers(answers("pw"));
        // Not in the user's storage.
        const auto stranger = crypto_utils::Certificate::fromFile(pki->pem("client512"));
        EXPECT_EQ(crypto_utils::PrivateKeyFor(stranger, NID_id_GostR3410_2012_512).first, -1008);
        // Metadata naming neither key index nor container name.
        const Bytes scalar = keytest::scalarOf(pki->key("client256"), 32);
        keytest::installUserKey(kUser, pki->der("client256"), keytest::recordContainer(scalar, "pw"), "c", false);
        const auto certificate = crypto_utils::Certificate::fromFile(pki->pem("client256"));
        vrt::test::clearSentFrames();
        EXPECT_EQ(crypto_utils::PrivateKeyFor(certificate, NID_id_GostR3410_2012_256).first, -1120);
        EXPECT_TRUE(vrt::test::sentFrames().empty());
    });
}

TEST_F(PrivateKeyForTest, ExpiredPasswordIsRenewedThenTheSecondCallSucceeds)
{
    isolated([&] {
        const Bytes scalar = keytest::scalarOf(pki->key("client256"), 32);
        const int index =
            keytest::installUserKey(kUser, pki->der("client256"), keytest::pkcs15Container(scalar, "pw"), "c");
        const auto certificate = crypto_utils::Certificate::fromFile(pki->pem("client256"));
        // Seven months on, the password (six months) has expired.
        KeyStorage::setClock([] { return std::time(nullptr) + 7 * 31 * 24 * 3600; });
        vrt::test::setGuiAnswers(answers("pw"));
        EXPECT_EQ(crypto_utils::PrivateKeyFor(certificate, NID_id_GostR3410_2012_256).first, -1122);
        EXPECT_EQ(questionsOf(kNewPasswordQuestion), 1);
        // The GUI renewed it: now it is current.
        KeyStorage::setClock({});
        auto [status, key] = crypto_utils::PrivateKeyFor(certificate, NID_id_GostR3410_2012_256);
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(key);
        // A renewal the user cancels: the saved password decrypts, the new one is empty.
        Config(Personals(kUser, "").cfgPath).SaveKeyContainerPassword(index, [] {
            VrtSecContainer pw;
            pw.assign(reinterpret_cast<const uint8_t *>("pw"), 2);
            return pw;
        }(), false);
        KeyStorage::setClock([] { return std::time(nullptr) + 7 * 31 * 24 * 3600; });
        vrt::test::setGuiAnswers(answers(""));
        EXPECT_EQ(crypto_utils::PrivateKeyFor(certificate, NID_id_GostR3410_2012_256).first, -1124);
        KeyStorage::setClock({});
    });
}

TEST_F(PrivateKeyForTest, ExpiredEntropyMustBeRenewed)
{
    isolated([&] {
        const Bytes scalar = keytest::scalarOf(pki->key("client256"), 32);
        // Seed and password set 19 months ago, then the password renewed today.
        const time_t longAgo = std::time(nullptr) - 19 * 31 * 24 * 3600;
        keytest::installUserKey(kUser, pki->der("client256"), keytest::pkcs15Container(scalar, "pw", longAgo, true, true), "c");
        const auto certificate = crypto_utils::Certificate::fromFile(pki->pem("client256"));
        vrt::test::setGuiAnswers(answers("pw", false, false));
        EXPECT_EQ(crypto_utils::PrivateKeyFor(certificate, NID_id_GostR3410_2012_256).first, -1126);
        EXPECT_EQ(questionsOf(kEntropyQuestion), 1);
        vrt::test::setGuiAnswers(answers("pw", false, true));
        EXPECT_EQ(crypto_utils::PrivateKeyFor(certificate, NID_id_GostR3410_2012_256).first, 0);
    });
}

TEST_F(PrivateKeyForTest, KeyLoadsWaitForTheLock)
{
    isolated([&] {
        const Bytes scalar = keytest::scalarOf(pki->key("client256"), 32);
        keytest::installUserKey(kUser, pki->der("client256"), keytest::recordContainer(scalar, "pw"), "c");
        const auto certificate = crypto_utils::Certificate::fromFile(pki->pem("client256"));
        vrt::test::setGuiAnswers(answers("pw"));
        std::vector<std::string> events;
        coro::CoroPool pool;
        auto holder = std::make_unique<crypto_utils::KeyLoadingLock>();
        pool.exec([&] {
            events.push_back("load starts");
            EXPECT_EQ(crypto_utils::PrivateKeyFor(certificate, NID_id_GostR3410_2012_256).first, 0);
            events.push_back("load done");
        });
        pool.exec([&] {
            coro::Timer timer;
            timer.expires_after(std::chrono::milliseconds(30));
            coro::AsioTask::wait(timer);
            events.push_back("lock released");
            holder.reset();
        });
        pool.waitAll();
        EXPECT_EQ(events, (std::vector<std::string>{"load starts", "lock released", "load done"}));
        // Released on every way out: a failing load leaves it free.
        vrt::test::setGuiAnswers(answers("wrong"));
        EXPECT_EQ(crypto_utils::PrivateKeyFor(certificate, NID_id_GostR3410_2012_256).first, -1086);
        EXPECT_FALSE(crypto_utils::KeyLoadingLock::isHeld());
    });
}

// The PIN the storage library logs in with while the test puts the
// container on the token.
int installerPin(unsigned long, const char *, char *pin, unsigned int *length)
{
    const size_t size = std::strlen(kTokenPin);
    std::memcpy(pin, kTokenPin, size);
    *length = static_cast<unsigned int>(size);
    return 0;
}

struct PinCase {
    const char *what;
    const char *savedPin; // nullptr: none saved
    std::vector<std::string> typed;
    int status;
    int questions;
};

// With root or an ordinary account as the GUI's user: the token is a
// device the service reaches with its own rights (its files are no user's),
// the user's certificate store and saved PINs with the user's, and the PIN
// question, which lets other coroutines run, is asked with no user's rights
// held.
class TokenPinTest : public PrivateKeyForTest, public ::testing::WithParamInterface<const char *> {
};

INSTANTIATE_TEST_SUITE_P(GuiUsers, TokenPinTest, ::testing::Values(kUser, kOtherUser));

TEST_P(TokenPinTest, TokenPinIsAskedAgainUntilTheTokenTakesItOrTheUserCancels)
{
    const std::string user = GetParam();
    vrt::test::TempDir tokens;
    if (!vrt::test::softHsmUseFolder(tokens.path()))
        GTEST_SKIP() << "softhsm2 is not installed";
    ASSERT_EQ(vrt::test::softHsmInitToken("keys", "1234", kTokenPin), 0);
    // In the order given: the saved PIN stays saved for the cases after it.
    const std::vector<PinCase> cases{
        {"right at once", nullptr, {kTokenPin}, 0, 1},
        {"wrong, then right", nullptr, {"11111111", kTokenPin}, 0, 2},
        {"wrong twice, then cancelled", nullptr, {"11111111", "22222222", ""}, crypto_utils::kTokenPinRefused, 3},
        {"cancelled at once", nullptr, {""}, crypto_utils::kTokenPinRefused, 1},
        {"saved but wrong: used once, then asked", "33333333", {kTokenPin}, 0, 1},
        {"saved and right: nobody asked", kTokenPin, {}, 0, 0},
    };
    isolated([&] {
        // The service loads the storage library by its name: this one.
        ASSERT_TRUE(dlopen(STORAGE_LIBRARY_FILE, RTLD_NOW));
        LoadStorageLibrary();
        ASSERT_TRUE(isStorageLoaded());
        const edo_FunctionList_S *table = StorageGetFunctionsPointerList();
        table->edo_SetParameterValue("DefaultPINCodes", "");
        table->edo_SetParameterValue("PKCS#11", vrt::test::softHsmModule().c_str());
        table->edo_SetCallback_GetPINCode(installerPin, 0);
        StoragesManager manager;
        std::vector<StoragesManager::StorageInfo> storages;
        manager.getStoragesList(storages, true);
        const StoragesManager::StorageInfo *token = nullptr;
        for (const StoragesManager::StorageInfo &s : storages)
            if (s.type == DEVICE_PKCS11)
                token = &s;
        ASSERT_NE(token, nullptr);

        const Bytes scalar = keytest::scalarOf(pki->key("client256"), 32);
        SecContainer container = keytest::sec(keytest::pkcs15Container(scalar, "pw"));
        std::string fqcn;
        {
            Context context(user);
            PContext pcontext(context);
            std::unique_ptr<KeyStorage, void (*)(KeyStorage *)> storage(
                KeyStorage::Open(pcontext, "", "", DEVICE_PKCS11), KeyStorage::Close);
            ASSERT_TRUE(storage);
            ASSERT_EQ(storage->Add(container, "", token->device, "client", fqcn), 0);
        }
        const int index = keytest::installTokenKey(user, pki->der("client256"), token->id, fqcn, "client");
        const auto certificate = crypto_utils::Certificate::fromFile(pki->pem("client256"));
        std::unique_ptr<X509, decltype(&X509_free)> x509(certificate.getX509(), X509_free);

        for (const PinCase &c : cases) {
            SCOPED_TRACE(c.what);
            // Each case meets a token nobody is logged in to.
            ASSERT_EQ(StorageDeviceLogoutById(token->id.c_str()), STORAGE_SUCCESS);
            if (c.savedPin) {
                VrtSecContainer pin;
                pin.assign(reinterpret_cast<const uint8_t *>(c.savedPin), std::strlen(c.savedPin));
                // Saved as the user's own file.
                Config config(Personals(user, "").cfgPath);
                vrt::settings::FileOwner owner{};
                ASSERT_TRUE(vrt::settings::ownerOf(user, owner));
                config.actFor(owner);
                ASSERT_TRUE(config.SaveKeyContainerPassword(index, pin, true));
            }
            vrt::test::GuiAnswers gui = answers("pw");
            gui.pins = c.typed;
            vrt::test::setGuiAnswers(gui);
            vrt::test::clearSentFrames();
            auto [status, key] = crypto_utils::PrivateKeyFor(certificate, NID_id_GostR3410_2012_256);
            EXPECT_EQ(status, c.status);
            EXPECT_EQ(questionsOf(kPinQuestion), c.questions);
            EXPECT_FALSE(crypto_utils::KeyLoadingLock::isHeld());
            if (c.status == 0) {
                ASSERT_TRUE(key);
                EXPECT_EQ(X509_check_private_key(x509.get(), key.get()), 1);
                EXPECT_EQ(questionsOf(kPasswordQuestion), 1);
            } else {
                EXPECT_FALSE(key);
                EXPECT_EQ(questionsOf(kPasswordQuestion), 0);
            }
        }
    }, user);
}

// A token's PIN question waits for the GUI, and other coroutines run
// meanwhile: asked while the thread holds a user's file rights, it is not
// asked (an empty PIN, which ends the load) rather than handing those
// rights to them.
TEST_F(PrivateKeyForTest, NoPinIsAskedWhileAUsersFileRightsAreHeld)
{
    isolated([&] {
        vrt::test::GuiAnswers gui = answers("pw");
        gui.pins = {kTokenPin};
        vrt::test::setGuiAnswers(gui);
        uint64_t state = 7;
        char pin[32] = {};
        unsigned int length = sizeof pin;
        {
            coro::NoSwitch held;
            EXPECT_EQ(crypto_utils::setPinCodeGUITLS(reinterpret_cast<unsigned long>(&state), "keys", pin, &length),
                      0);
        }
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(questionsOf(kPinQuestion), 0);
        EXPECT_EQ(state & 0xffffffffu, 7u);
        EXPECT_NE(state >> 32, 0u);
        // Outside such a stretch the GUI is asked.
        length = sizeof pin;
        state = 7;
        EXPECT_EQ(crypto_utils::setPinCodeGUITLS(reinterpret_cast<unsigned long>(&state), "keys", pin, &length), 0);
        EXPECT_EQ(std::string(pin, length), kTokenPin);
        EXPECT_EQ(questionsOf(kPinQuestion), 1);
    });
}

} // namespace

} // namespace key_container_private_key_test
