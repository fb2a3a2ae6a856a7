// Certificate import into the model's store through the command engine, the
// root certificate dialogue, removal and the import dialogue's folder
// searches. The engine's commands are answered by a stand-in that stores as
// the certificate commands do.
#include "cert_model_session.h"
#include "models/CertificateModel.h"

#include "certs/cert_processor.h"
#include "certs/certificate_viewer.h"
#include "messages/catalogue.h"
#include "messages/error_codes.h"

#include <crypto/x509cert.h>
#include <v4proto_settings.h>

#include <QSignalSpy>
#include <QUrl>

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

namespace certificate_model_import_test {

namespace {

using namespace certtest;

// Looks a text parameter up by its id. The loop runs to the end without a break, so with a
// duplicate id the last value wins. An id that is not in the bag gives an empty string, which a
// caller cannot tell from a parameter sent empty.
std::string param(const Bag &bag, int id)
{
    std::string value;
    for (const auto &p : bag.strings)
        if (p.id == id)
            value = p.value;
    return value;
}

// Commands 9 and 10 as the engine runs them for root: user certificates
// into the user store, CA certificates into the root store.
int storeLikeTheEngine(int number, Bag &bag)
{
    // Removal is answered with success and touches no store, so a test that needs a removal to
    // fail must set its own answer.
    if (number == 10)
        return 0;
    // Path and kind are the two parameters that decide what happens here. Whatever else the bag
    // carries is ignored.
    const std::string path = param(bag, UserInterface::PT_CERT_PATH);
    const std::string kind = param(bag, UserInterface::PT_STORE_KIND);
    const auto certs = CertificateModel::loadCertsFromFile(QString::fromStdString(path));
    if (kind == "ca") {
        bool any = false;
        // Each CA certificate of the file is imported, not just the first. importCa stands on the
        // left of the || for that reason: with `any` in front, the short circuit would skip the
        // imports after the first success.
        for (const auto &cert : certs)
            if (CertificateViewer(cert->getDer()).isCA())
                any = importCa(cert->getDer()) >= 0 || any;
        // One stored CA is enough for success. The error comes back when the file holds no CA
        // certificate or when none of them could be imported.
        return any ? 0 : -1800;
    }
    // Any kind other than "ca" ends up here and goes to the user store. The processor is made anew
    // for each command, so nothing carries over from one import to the next.
    UserInterface::CertProcessor processor;
    processor.ctx = PContext(rootContext());
    processor.certType = CertStorage::CT_USER;
    // Stores the first certificate with a client purpose and returns what Add says about it; the
    // rest of the bundle is left alone. The CA inside a chain file therefore reaches its store
    // only through a second command of kind "ca".
    for (const auto &cert : certs)
        if (cert->hasClientPurpose())
            return processor.Add(sec(cert->getDer()));
    return -1;
}

// Keeps what the model signals, in order of arrival. Both lambdas hold `this` and are connected
// without a receiver object, so Qt does not cut them off when a Watch ends: it must not be copied
// or moved, and the model must not emit these signals after it is gone.
struct Watch {
    std::vector<std::string> events;
    std::vector<std::pair<QString, QString>> messages;
    explicit Watch(CertificateModel &model)
    {
        QObject::connect(&model, &CertificateModel::closeImportDialog, [this] { events.push_back("close"); });
        // A message is noted twice: as a bare word in `events`, to compare its order with the
        // closing, and with title and text in `messages`. Tests may clear one list and keep the
        // other.
        QObject::connect(&model, &CertificateModel::showMessage, [this](QString title, QString text) {
            events.push_back("message");
            messages.emplace_back(title, text);
        });
    }
};

// Compared letter by letter with what showMessage carries, so the spelling here has to follow the
// model's.
const QString kTitle = QStringLiteral("Certificate import");
const QString kImported = QStringLiteral("Certificate successfuly imported");

// Copies fixture files into `dir` under new names.
void copyInto(const vrt::test::TempDir &dir, const std::vector<std::pair<std::string, std::string>> &files)
{
    // The first name of a pair is the fixture, the second the name it gets in `dir`. Tests choose
    // the new name and extension freely, since the searches and the path handling are what they
    // check. A missing fixture throws, because copy_file is called without an error code.
    for (const auto &f : files)
        std::filesystem::copy_file(vrt::test::certModelPki() + "/" + f.first, dir.file(f.second),
                                   std::filesystem::copy_options::overwrite_existing);
}

// The model is given files as URL text in most of these tests, while the commands are expected to
// carry the plain local path. Comparing with dir.file() thus checks the conversion too.
QString url(const std::string &path)
{
    return QUrl::fromLocalFile(QString::fromStdString(path)).toString();
}

TEST(CertificateModelImport, BundleCarriesItsRoot)
{
    // No CA is installed first, so after the user certificate is stored its root is still missing.
    // The model finds it in the same bundle and sends a second command without asking the user.
    inSession([] {
        vrt::test::TempDir dir;
        // The new name holds a space, which has to survive the way from path to URL and back.
        copyInto(dir, {{"userChain.p7b", "my chain.p7b"}});
        Recorder engine(dir.path());
        engine.answer = storeLikeTheEngine;
        CertificateModel model(&engine);
        Watch watch(model);
        model.append(url(dir.file("my chain.p7b")));
        ASSERT_TRUE(settled(model));
        // An ASSERT, since the next lines index both entries. In a lambda it leaves only the
        // lambda, so code after the call would still run.
        ASSERT_EQ(engine.sent.size(), 2u);
        EXPECT_EQ(engine.sent[0].number, 9);
        // The pairs are id and text in sending order: 10 is the path and 9 the store kind.
        // Comparing whole vectors also fails on a parameter too many or on a changed order.
        EXPECT_EQ(engine.sent[0].strings(), (std::vector<std::pair<int, std::string>>{
                                                {10, dir.file("my chain.p7b")}, {9, "user"}}));
        EXPECT_EQ(engine.sent[1].strings(), (std::vector<std::pair<int, std::string>>{
                                                {10, dir.file("my chain.p7b")}, {9, "ca"}}));
        // Two commands, but one closing and one message: the dialogue goes first, and the import
        // of the CA does not report separately.
        EXPECT_EQ(watch.events, (std::vector<std::string>{"close", "message"}));
        EXPECT_EQ(watch.messages.back(), std::make_pair(kTitle, kImported));
        // The row is there although the test never calls refresh(), so the model has reread its
        // store after the import. The CA from the bundle is not counted, as it went into another
        // store.
        EXPECT_EQ(model.count(), 1);
        // isRootCertInstalled takes a storage index, not a row, hence the conversion of row 0.
        EXPECT_TRUE(model.isRootCertInstalled(model.getCertIndexInStorage(0)));
    });
}

TEST(CertificateModelImport, RootAlreadyInstalledAndFailures)
{
    inSession([] {
        // With the CAs in place the root question does not arise, and a successful import ends
        // after its single command.
        installChainCas();
        vrt::test::TempDir dir;
        copyInto(dir, {{"user.der", "user.cer"}, {"interCrlCorrupt.der", "broken.cer"}});
        Recorder engine(dir.path());
        engine.answer = storeLikeTheEngine;
        CertificateModel model(&engine);
        Watch watch(model);
        model.append(QString::fromStdString(dir.file("user.cer"))); // a plain path works as well
        ASSERT_TRUE(settled(model));
        EXPECT_EQ(engine.sent.size(), 1u);
        EXPECT_EQ(watch.events, (std::vector<std::string>{"close", "message"}));
        EXPECT_EQ(watch.messages.back(), std::make_pair(kTitle, kImported));

        // Not a certificate: refused before any command.
        engine.sent.clear();
        // `messages` is not cleared between the steps, so back() is the one that belongs to this
        // step.
        model.append(url(dir.file("broken.cer")));
        ASSERT_TRUE(settled(model));
        EXPECT_TRUE(engine.sent.empty());
        EXPECT_EQ(watch.messages.back().second, QString(vrt::messages::import_cert_error_X509()));

        // The command fails: its error, no closing of the dialogue.
        engine.answer = [](int, Bag &) { return -1098; };
        // Without this the "close" of the first import would still be in the list and hide whether
        // the failed one closes the dialogue.
        watch.events.clear();
        model.append(url(dir.file("user.cer")));
        ASSERT_TRUE(settled(model));
        EXPECT_EQ(watch.events, (std::vector<std::string>{"message"}));
        EXPECT_EQ(watch.messages.back().second, QString::fromStdString(vrt::messages::error_string(-1098)));

        // Key imports: only into the user tab, and only with both paths and
        // a key index.
        engine.sent.clear();
        // The certificate path is good here and the key index is -1, so the index alone causes the
        // refusal.
        model.appendCertWithKeyMatching(url(dir.file("user.cer")), "dev", -1, "c", "pw", "pin", 2, "fq", 4);
        ASSERT_TRUE(settled(model));
        EXPECT_EQ(watch.messages.back().second, QString::fromStdString(vrt::messages::error_string(22)));
        // This time the key path, the second argument, is empty. The refusal gives the same error
        // text as the bad index above.
        model.appendKeyPair("dev", "", "pw", "pin", url(dir.file("user.cer")), 5, 5);
        ASSERT_TRUE(settled(model));
        EXPECT_EQ(watch.messages.back().second, QString::fromStdString(vrt::messages::error_string(22)));
        // A second model on the same engine, since the type is set per model. Its own Watch keeps
        // its messages apart from those of the user tab.
        CertificateModel roots(&engine);
        Watch rootWatch(roots);
        roots.setType(CertificateModel::CA);
        // Both paths are filled in, and the call below has a valid key index, so only the CA type
        // is left as the reason for refusing.
        roots.appendKeyPair("dev", "key", "pw", "pin", url(dir.file("user.cer")), 5, 5);
        ASSERT_TRUE(settled(roots));
        roots.appendCertWithKeyMatching(url(dir.file("user.cer")), "dev", 1, "c", "pw", "pin", 2, "fq", 4);
        ASSERT_TRUE(settled(roots));
        EXPECT_EQ(rootWatch.messages[0].second, "Cannot import key pair");
        EXPECT_EQ(rootWatch.messages[1].second, "Cannot import certificate with key matching");
        // `sent` was last cleared before the first key import, so this covers all four refused
        // calls.
        EXPECT_TRUE(engine.sent.empty());
    });
}

// What the window lets through to the certificate command is what the
// engine's format test takes: a DER bundle with any certificate, a PEM one
// only with a TLS client certificate.
TEST(CertificateModelImport, BundlesAsTheEngineTakesThem)
{
    inSession([] {
        vrt::test::TempDir dir;
        const std::string pem = vrt::test::certModelPki() + "/";
        // Makes a PKCS#7 file with two certificates and no CRL, in the form openssl is told. On
        // failure the ASSERT leaves this lambda only; the name is printed to show which bundle is
        // missing.
        const auto bundle = [&](const std::string &name, const char *form, const std::string &a,
                                const std::string &b) {
            ASSERT_EQ(vrt::test::runOpenssl({"crl2pkcs7", "-nocrl", "-certfile", pem + a + ".pem", "-certfile",
                                             pem + b + ".pem", "-outform", form, "-out", dir.file(name)})
                          .status,
                      0)
                << name;
        };
        // A PEM bundle as the engine reads one: the DER bundle in a
        // certificate block.
        const auto pemOf = [&](const std::string &from, const std::string &to) {
            const std::vector<char> der = readBytes(dir.file(from));
            const QByteArray base64 = QByteArray(der.data(), static_cast<int>(der.size())).toBase64();
            // The stream is a temporary, so it is flushed and closed at the end of this statement
            // and the file is complete for the next reader. The base64 text is one long line.
            std::ofstream(dir.file(to)) << "-----BEGIN CERTIFICATE-----\n"
                                        << base64.toStdString() << "\n-----END CERTIFICATE-----\n";
        };
        bundle("server chain.p7b", "DER", "server", "inter");
        bundle("user chain.p7b", "DER", "user", "inter");
        pemOf("server chain.p7b", "server chain pem.p7b");
        pemOf("user chain.p7b", "user chain pem.p7b");
        // The server bundle goes through as DER and is refused as PEM, because it has no client
        // certificate. The user bundle passes as PEM. The last row shows that a DER bundle goes
        // out even from the user tab with no client certificate in it: storing it or not is left
        // to the command.
        const struct {
            const char *file;
            int type;
            const char *kind; // sent as, or nullptr when refused
        } cases[] = {
            {"server chain.p7b", CertificateModel::AS, "as"},
            {"server chain pem.p7b", CertificateModel::AS, nullptr},
            {"user chain pem.p7b", CertificateModel::USER, "user"},
            {"server chain.p7b", CertificateModel::USER, "user"},
        };
        Recorder engine(dir.path());
        // The store's answer does not matter here: a failure ends the import.
        engine.answer = [](int, Bag &) { return -1; };
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << c.file << " into type " << c.type);
            engine.sent.clear();
            // A new model for each case, so neither the type nor an earlier message can reach the
            // next one. The type must be set before append(), as it decides the kind that is sent.
            CertificateModel model(&engine);
            model.setType(c.type);
            Watch watch(model);
            model.append(url(dir.file(c.file)));
            ASSERT_TRUE(settled(model));
            if (!c.kind) {
                EXPECT_TRUE(engine.sent.empty());
                ASSERT_FALSE(watch.messages.empty());
                EXPECT_EQ(watch.messages.back().second, QString(vrt::messages::import_cert_error_X509()));
                // A refused case has no command to look at, so the checks below must not run for
                // it.
                continue;
            }
            ASSERT_EQ(engine.sent.size(), 1u);
            EXPECT_EQ(engine.sent[0].strings(),
                      (std::vector<std::pair<int, std::string>>{{10, dir.file(c.file)}, {9, c.kind}}));
        }
    });
}

TEST(CertificateModelImport, KeyImportsSendTheirParameters)
{
    inSession([] {
        installChainCas();
        vrt::test::TempDir dir;
        copyInto(dir, {{"user.der", "user.cer"}});
        Recorder engine(dir.path());
        engine.answer = [](int number, Bag &bag) {
            // Works on a copy so that the bag handed in keeps its full set of parameters. Only
            // path and kind are left for the store.
            Bag copy = bag;
            copy.strings.remove_if([](const UserInterface::StringParameter &p) {
                return p.id != UserInterface::PT_CERT_PATH && p.id != UserInterface::PT_STORE_KIND;
            });
            // The two key import commands, 34 and 33, store their certificate the way command 9
            // does. Other numbers pass through unchanged.
            return storeLikeTheEngine(number == 34 || number == 33 ? 9 : number, copy);
        };
        CertificateModel model(&engine);
        Watch watch(model);
        // Each argument has its own value, so a mix-up of two of them shows in the lists below:
        // "token-1" must come out under 12, "container" under 13, "secret" under 17 and "1234"
        // under 55.
        model.appendCertWithKeyMatching(url(dir.file("user.cer")), "token-1", 3, "container", "secret", "1234", 2,
                                        "fqcn", 4);
        ASSERT_TRUE(settled(model));
        ASSERT_EQ(engine.sent.size(), 1u);
        EXPECT_EQ(engine.sent[0].number, 34);
        EXPECT_EQ(engine.sent[0].strings(),
                  (std::vector<std::pair<int, std::string>>{{10, dir.file("user.cer")},
                                                            {9, "user"},
                                                            {12, "token-1"},
                                                            {55, "1234"},
                                                            {13, "container"},
                                                            {17, "secret"},
                                                            {16, "fqcn"}}));
        // Numbers travel in a list of their own: 2 under 18, the key index 3 under 15 and 4 under
        // 56.
        EXPECT_EQ(engine.sent[0].numbers(), (std::vector<std::pair<int, int>>{{18, 2}, {15, 3}, {56, 4}}));
        EXPECT_EQ(watch.messages.back(), std::make_pair(kTitle, kImported));

        // A top-secret key file found in a folder, imported as a key pair.
        std::vector<unsigned char> key(v4proto::settings::topSecretMagic, v4proto::settings::topSecretMagic + 64);
        // The first 64 bytes come from the magic and the rest up to 312 is filler.
        key.resize(312, 0x11);
        vrt::test::writeFile(dir.file("key.bin"), key);
        // Same beginning, but cut to 100 bytes: the search must look at the length as well as at
        // the magic. It returns bare file names, so the folder has to be added again before a name
        // is used.
        vrt::test::writeFile(dir.file("short.bin"), vrt::test::Bytes(key.begin(), key.begin() + 100));
        EXPECT_EQ(model.searchForTopSecretKeys(url(dir.path())), QList<QString>{"key.bin"});
        engine.sent.clear();
        model.appendKeyPair("/home/root/.vqr", url(dir.file("key.bin")), "secret", "", url(dir.file("user.cer")), 5,
                            5);
        ASSERT_TRUE(settled(model));
        ASSERT_EQ(engine.sent.size(), 1u);
        EXPECT_EQ(engine.sent[0].number, 33);
        // Id 12 now carries the key file's path, where command 34 put the device. The empty PIN is
        // still sent, as an empty text.
        EXPECT_EQ(engine.sent[0].strings(),
                  (std::vector<std::pair<int, std::string>>{{10, dir.file("user.cer")},
                                                            {9, "user"},
                                                            {78, "/home/root/.vqr"},
                                                            {55, ""},
                                                            {12, dir.file("key.bin")},
                                                            {17, "secret"}}));
        EXPECT_EQ(engine.sent[0].numbers(), (std::vector<std::pair<int, int>>{{18, 5}, {56, 5}}));
        EXPECT_EQ(watch.messages.back().second, QString(vrt::messages::import_cert_and_key_success()));
    });
}

TEST(CertificateModelImport, RootDialogueWrongFileThenGoodFile)
{
    inSession([] {
        // Two folders, so that the search beside the certificate finds no root and the model has
        // to ask for a path.
        vrt::test::TempDir certs, roots;
        copyInto(certs, {{"user.der", "user.cer"}});
        copyInto(roots, {{"impostor.der", "impostor.cer"}, {"inter.pem", "inter.cer"}});
        Recorder engine(certs.path());
        engine.answer = storeLikeTheEngine;
        CertificateModel model(&engine);
        Watch watch(model);
        std::vector<std::string> asked;
        // Not expected to run. If it does, it leaves "found" in `asked` and skips, which lets the
        // import end instead of waiting for an answer.
        QObject::connect(&model, &CertificateModel::signalRequestLoadFoundRoot, [&](QString) {
            asked.push_back("found");
            model.skipRootCertImporting();
        });
        // The lambda has no receiver object, so it runs inside the emit. The model therefore gets
        // its answer before the signal returns and must be ready for that.
        QObject::connect(&model, &CertificateModel::signalRequestRootPath, [&] {
            asked.push_back("path");
            model.provideRootCertForImport(url(roots.file("impostor.cer")));
        });
        QObject::connect(&model, &CertificateModel::signalWrongRootPath, [&] {
            asked.push_back("wrong");
            // The good file is PEM under a .cer name and is given as a plain path. Content, not
            // extension, has to decide how it is read.
            model.provideRootCertForImport(QString::fromStdString(roots.file("inter.cer")));
        });
        model.append(url(certs.file("user.cer")));
        ASSERT_TRUE(settled(model));
        EXPECT_EQ(asked, (std::vector<std::string>{"path", "wrong"}));
        // One command for the user certificate and one for the good root; the impostor was turned
        // down by the model and never reached the engine.
        ASSERT_EQ(engine.sent.size(), 2u);
        EXPECT_EQ(engine.sent[1].strings(),
                  (std::vector<std::pair<int, std::string>>{{10, roots.file("inter.cer")}, {9, "ca"}}));
        EXPECT_EQ(watch.messages.back(), std::make_pair(kTitle, QString("Root certificate successfuly imported")));
    });
}

TEST(CertificateModelImport, RootFoundBesideTheCertificateNeverItself)
{
    inSession([] {
        vrt::test::TempDir dir, selfDir;
        // self.cer lies in the same folder but did not issue the user certificate, so it must be
        // passed over. The capital extension of inter.CER must not hide that file.
        copyInto(dir, {{"user.der", "user.cer"}, {"self.der", "self.cer"}, {"inter.der", "inter.CER"}});
        copyInto(selfDir, {{"self.der", "self.cer"}, {"selfChain.p7b", "self.p7b"}});
        Recorder engine(dir.path());
        engine.answer = storeLikeTheEngine;
        CertificateModel model(&engine);
        std::vector<QString> found;
        int pathRequests = 0;
        // The signal hands over the full path, so it can go straight back to the model as the
        // answer.
        QObject::connect(&model, &CertificateModel::signalRequestLoadFoundRoot, [&](QString name) {
            found.push_back(name);
            model.provideRootCertForImport(url(name.toStdString()));
        });
        QObject::connect(&model, &CertificateModel::signalRequestRootPath, [&] {
            ++pathRequests;
            model.skipRootCertImporting();
        });
        model.append(url(dir.file("user.cer")));
        ASSERT_TRUE(settled(model));
        EXPECT_EQ(found, std::vector<QString>{QString::fromStdString(dir.file("inter.CER"))});
        ASSERT_EQ(engine.sent.size(), 2u);
        EXPECT_EQ(param(engine.sent[1].bag, 10), dir.file("inter.CER"));

        // A self-signed certificate validates itself but is never offered as
        // its own root; another file holding it is.
        engine.sent.clear();
        found.clear();
        // Folder first, then the certificate whose root is wanted. Both files hold the self-signed
        // certificate; the one being imported is left out, so the bundle is the answer.
        EXPECT_EQ(CertificateModel::searchForRootCertificate(QString::fromStdString(selfDir.path()),
                                                             QString::fromStdString(selfDir.file("self.cer"))),
                  QString::fromStdString(selfDir.file("self.p7b")));
        // With the bundle gone only the certificate itself is left in the folder, and the model
        // must ask for a path.
        std::filesystem::remove(selfDir.file("self.p7b"));
        model.append(url(selfDir.file("self.cer")));
        ASSERT_TRUE(settled(model));
        EXPECT_TRUE(found.empty());
        // One request over both imports: the first found its root without asking, the second had
        // to ask.
        EXPECT_EQ(pathRequests, 1);
        EXPECT_EQ(engine.sent.size(), 1u); // skipped: no root command
    });
}

TEST(CertificateModelImport, RemoveAndUserCertSearch)
{
    inSession([] {
        // addRaw returns the slot it filled: 0 for the first certificate and 1 for the second.
        // Slot 1 is the index the command must carry below.
        ASSERT_EQ(addRaw(CertStorage::CT_USER, pki("user.der")), 0);
        ASSERT_EQ(addRaw(CertStorage::CT_USER, pki("plain.der")), 1);
        vrt::test::TempDir dir;
        copyInto(dir, {{"user.der", "user.cer"}, {"server.der", "server.cer"}, {"inter.der", "inter.cer"},
                       {"userChain.p7b", "chain.p7b"}, {"user.pem", "user.txt"}});
        Recorder engine(dir.path());
        CertificateModel model(&engine);
        model.refresh();
        Watch watch(model);
        // The two rows are 0 and 1, so row 2 is just past the end. It is refused without a
        // command.
        model.remove(2);
        ASSERT_TRUE(settled(model));
        EXPECT_TRUE(engine.sent.empty());
        EXPECT_EQ(watch.messages.back(),
                  std::make_pair(QString("Remove error"), QString("Cannot remove certificate(s)")));
        // Turns the storage index text "1" into a row, since the order of rows is not something
        // the test relies on.
        const int plainRow = model.getIndexInList("1");
        engine.answer = [](int, Bag &) { return -1204; };
        model.remove(plainRow);
        ASSERT_TRUE(settled(model));
        ASSERT_EQ(engine.sent.size(), 1u);
        EXPECT_EQ(engine.sent[0].number, 10);
        // Id 11 carries the storage index, not the row.
        EXPECT_EQ(engine.sent[0].numbers(), (std::vector<std::pair<int, int>>{{11, 1}}));
        EXPECT_EQ(engine.sent[0].strings(), (std::vector<std::pair<int, std::string>>{{9, "user"}}));
        EXPECT_EQ(watch.messages.back().second, QString::fromStdString(vrt::messages::error_string(-1204)));

        QList<QString> users = model.searchForUserCertsInDir(url(dir.path()));
        // The order in which the folder is read is left open, so the names are sorted before
        // comparing.
        std::sort(users.begin(), users.end());
        // The server and CA files drop out for what they hold, while user.txt holds the user
        // certificate and drops out for its extension.
        EXPECT_EQ(users, (QList<QString>{"chain.p7b", "user.cer"}));
    });
}

} // namespace

} // namespace certificate_model_import_test
