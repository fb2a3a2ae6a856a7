// A user certificate bound to its key container on a PKCS#11 token
// (SoftHSM2) through the real command engine: the model sends the import,
// the engine reads the container from the token with the PIN the storage
// library asks for, checks that it opens with the password and holds the
// certificate's key, and only then stores the certificate with the binding.
#include "cert_model_session.h"
#include "models/CertificateModel.h"

#include "key_records.h"
#include "keystorage/key_storage.h"
#include "messages/catalogue.h"
#include "messages/error_codes.h"
#include "storage_loader/storage_loader.h"
#include "token_keys.h"

#include <QSignalSpy>
#include <QUrl>

#include <gtest/gtest.h>

#include <list>
#include <string>

namespace certificate_model_token_itest {

namespace {

using namespace certtest;

constexpr char kUserPin[] = "40917253";
constexpr char kPassword[] = "Key-pass1!";

QString url(const std::string &path)
{
    return QUrl::fromLocalFile(QString::fromStdString(path)).toString();
}

class Engine : public Executor {
public:
    explicit Engine(const std::string &dir) : Executor(engineOptions(dir, semaphore())) { listenToTls(); }
    ~Engine() override
    {
        stopClients();
        sem_unlink(semaphore().c_str());
    }

private:
    static std::string semaphore() { return "/vrt_certtoken_" + std::to_string(getpid()); }
};

std::list<int> userSlots()
{
    PContext ctx(rootContext());
    std::unique_ptr<CertStorage> store(CertStorage::Open(ctx, CertStorage::CT_USER));
    std::list<int> indexes;
    if (store)
        store->List(indexes);
    return indexes;
}

} // namespace

TEST(CertificateModelToken, CertificateIsBoundToItsKeyOnTheToken)
{
    const std::string pkiDir = vrt::test::certModelPki();
    if (!pkiDir.empty() && vrt::test::privateKeyOf(pkiDir + "/tokenUser.key").size() != 32)
        GTEST_SKIP() << "openssl cannot read the GOST keys";
    if (vrt::test::softHsmModule().empty())
        GTEST_SKIP() << "softhsm2 is not installed";
    inSession([&] {
        vrt::test::TempDir dir;
        vrt::test::SoftHsmToken hsm(dir.path(), STORAGE_LIBRARY_FILE, "model keys", kUserPin);
        ASSERT_TRUE(hsm.ready()) << hsm.skipped;
        installChainCas();
        const std::string info = vrt::test::certificateKeyInfo("work key", pki("tokenUser.der"));
        ASSERT_FALSE(info.empty());
        const std::string fqcn =
            hsm.addContainer(vrt::test::pkcs15ContainerOf(pkiDir + "/tokenUser.key", kPassword), info, "work");
        ASSERT_FALSE(fqcn.empty());

        Engine engine(dir.path());
        CertificateModel model(&engine);
        QSignalSpy messages(&model, &CertificateModel::showMessage);
        QSignalSpy closed(&model, &CertificateModel::closeImportDialog);
        const auto import = [&](const std::string &certificate) {
            model.appendCertWithKeyMatching(url(pkiDir + "/" + certificate),
                                            QByteArray::fromStdString(hsm.info.id), 0, "work key", kPassword,
                                            kUserPin, DEVICE_PKCS11, QString::fromStdString(fqcn), 4);
            ASSERT_TRUE(settled(model));
        };

        // Refused, with the engine's error and nothing stored: the token
        // refuses the PIN the user types when the library asks for it; the
        // certificate of another key does not match the container's key.
        struct Refusal {
            const char *what;
            const char *pin;
            const char *certificate;
            int code;
        } refusals[] = {
            {"wrong PIN", "11111111", "tokenUser.pem", -1085},
            {"another key's certificate", kUserPin, "user.pem", -1086},
        };
        for (const auto &r : refusals) {
            SCOPED_TRACE(r.what);
            // The token asks for its PIN again at the next reading.
            StorageDeviceLogoutById(hsm.info.id.c_str());
            vrt::test::g_tokenPin = r.pin;
            vrt::test::g_tokenPinAsked = 0;
            messages.clear();
            import(r.certificate);
            EXPECT_GE(vrt::test::g_tokenPinAsked.load(), 1);
            ASSERT_EQ(messages.count(), 1);
            EXPECT_EQ(messages[0][0].toString(), "Certificate import");
            EXPECT_EQ(messages[0][1].toString(), QString::fromStdString(vrt::messages::error_string(r.code)));
            EXPECT_EQ(closed.count(), 0);
            EXPECT_TRUE(userSlots().empty());
            EXPECT_EQ(model.count(), 0);
        }

        // The certificate of the container's key: stored and bound to the
        // container, its root already installed.
        vrt::test::g_tokenPin = kUserPin;
        messages.clear();
        import("tokenUser.pem");
        ASSERT_EQ(messages.count(), 1);
        EXPECT_EQ(messages[0][1].toString(), "Certificate successfuly imported");
        EXPECT_EQ(closed.count(), 1);
        ASSERT_EQ(model.count(), 1);
        ASSERT_EQ(userSlots().size(), 1u);
        EXPECT_TRUE(model.certHasKey(0));
        EXPECT_EQ(model.getKeyNameForCert(0), "PKCS#11 Device/work key");
        const int slot = userSlots().front();
        EXPECT_EQ(vrt::test::userMetaRecord(vrt::test::rootContext(), slot, 4), fqcn);
        EXPECT_EQ(vrt::test::userMetaRecord(vrt::test::rootContext(), slot, 1), hsm.info.id);
    });
}

} // namespace certificate_model_token_itest
