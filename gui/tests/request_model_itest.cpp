// The request wizard's whole path on the real storage library: a folder
// device in a temporary folder, chosen through the storages model as the
// wizard chooses it; the DER request verified by openssl with the GOST
// engine, the printable form made with the test stylesheets, a failure that
// sends the wizard back and its retry, a touch-memory storage whose
// identifier never comes, and a request made through the wizard's panel.
#include "PinCodeBridge.h"
#include "executor_test_util.h"
#include "models/GuiGenReqProcessorV4.h"
#include "models/RequestModel.h"
#include "models/StoragesModel.h"

#include "messages/error_codes.h"
#include "storage_loader/storage_loader.h"
#include "test_util.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <semaphore.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

namespace request_model_itest {

namespace {

using vrt::test::TempDir;

// The wizard's model with the test stylesheets and short identifier polls;
// the entropy game's seed is handed in.
class Wizard : public RequestModel {
public:
    static constexpr int kPolls = 3;

    explicit Wizard(Executor *engine) : RequestModel(engine) {}
    void gatherEntropy(uint64_t seedNo)
    {
        const vrt::test::Bytes b = vrt::test::randomBytes(40, seedNo);
        nextSeed = QByteArray(reinterpret_cast<const char *>(b.data()), static_cast<int>(b.size()));
    }

protected:
    std::shared_ptr<GuiGenReqProcessorV4> newProcessor() override
    {
        auto p = std::make_shared<GuiGenReqProcessorV4>(this, kPolls, std::chrono::microseconds(1));
        p->setFormsFolder(REQUEST_FORMS_DIR);
        return p;
    }
};

class RequestWizard : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!vrt::test::opensslHasGost())
            GTEST_SKIP() << "openssl without GOST";
        semaphore = "/vrt_reqwizard_sem_" + std::to_string(getpid());
        Executor::Options o = executor_test::scriptedOptions("/tmp/vrt_reqwizard_none", "/tmp/vrt_reqwizard_none",
                                                             "/tmp/vrt_reqwizard_none", semaphore, out);
        o.flags = Executor::kNoWorker;
        engine = std::make_unique<Executor>(o);
        engine->listenToTls();
        LoadStorageLibraryFrom(STORAGE_LIBRARY_FILE);
        ASSERT_TRUE(isStorageLoaded());
        ASSERT_EQ(1, StorageDeviceAddPath(keys.path().c_str()));
    }
    void TearDown() override
    {
        UnloadStorageLibrary();
        engine.reset();
        sem_unlink(semaphore.c_str());
    }

    // The storage step: the folder device picked from the storages list.
    void chooseFolderDevice(RequestModel &model)
    {
        StoragesModel storages;
        storages.refreshStoragesList(true);
        for (int row = 0; row < storages.rowCount(); ++row) {
            if (storages.data(storages.index(row), StoragesModel::TextRole).toString().toStdString() != keys.path())
                continue;
            model.setKsType(storages.getStorageType(row));
            model.setKsPath(storages.getStoragePath(row));
            return;
        }
        ADD_FAILURE() << "the folder device is not listed";
    }

    // The subject and purpose steps.
    static void fillSubject(RequestModel &model)
    {
        model.setRasVersion(4);
        model.setSubjectType(2);
        model.setCommonName(QStringLiteral("  Иван   Петров "));
        model.setSurname(QStringLiteral("Петров"));
        model.setGivenName(QStringLiteral("Иван"));
        model.setCountryName(QStringLiteral("RU"));
        model.setOrganizationName(QStringLiteral(" ООО  Ромашка"));
        model.setESignature(true);
        model.setKeyAgreement(true);
        model.resetClientAuthentication();
        model.setServerAuthentication(true);
    }

    static std::vector<QString> texts(const QSignalSpy &spy)
    {
        std::vector<QString> out;
        for (const auto &args : spy)
            out.push_back(args.at(0).toString());
        return out;
    }

    size_t storedFiles() const
    {
        size_t n = 0;
        for (const auto &entry : std::filesystem::recursive_directory_iterator(keys.path()))
            n += entry.is_regular_file();
        return n;
    }

    TempDir out, keys;
    std::string semaphore;
    std::unique_ptr<Executor> engine;
};

TEST_F(RequestWizard, DerRequestAndItsPrintableFormOnAFolderDevice)
{
    Wizard model(engine.get());
    chooseFolderDevice(model);
    EXPECT_EQ(model.ksType(), StoragesModel::DEVICE_PATH_STORAGE);
    fillSubject(model);
    model.setKeyAlgorithm(1);
    model.setPrintableForm(true);
    // The file dialog's URL of a name with a blank.
    const std::string base = out.file("my request");
    model.setRequestFileName(QUrl::fromLocalFile(QString::fromStdString(base)).toString(QUrl::FullyEncoded));
    EXPECT_EQ(model.printableFormName().toStdString(), base + ".html");
    model.gatherEntropy(1);

    QSignalSpy messages(&model, &RequestModel::message);
    QSignalSpy goBacks(&model, &RequestModel::messageGoBack);
    model.setKeyPassword(QStringLiteral("Pa$$w0rd"));
    EXPECT_EQ(texts(goBacks), std::vector<QString>{});
    const QString made = QStringLiteral("Certificate request has been successfully created");
    const QString path = QStringLiteral("Path to request file ") + QString::fromStdString(base) + ".req";
    EXPECT_EQ(texts(messages),
              (std::vector<QString>{
                  made + "\n" + path,
                  made + "\nPrintable form for the certificate request has been successfully created\n" + path}));

    const auto verified = vrt::test::runOpenssl(
        {"req", "-inform", "DER", "-in", base + ".req", "-verify", "-text", "-noout", "-nameopt", "utf8"});
    ASSERT_EQ(verified.status, 0) << verified.output;
    for (const char *want : {"CN=Иван Петров", "O=ООО Ромашка", "512 bit", "Digital Signature, Key Agreement",
                             "TLS Web Client Authentication, TLS Web Server Authentication"})
        EXPECT_NE(verified.output.find(want), std::string::npos) << want << "\n" << verified.output;
    const vrt::test::Bytes form = vrt::test::readFile(base + ".html");
    const std::string html(form.begin(), form.end());
    EXPECT_NE(html.find("Иван Петров"), std::string::npos) << html;
    EXPECT_GT(storedFiles(), 0u);

    // The password is gone; everything else stays for the next request.
    EXPECT_TRUE(model.keyPassword().isEmpty());
    EXPECT_EQ(model.commonName(), QStringLiteral("Иван Петров"));
    EXPECT_EQ(model.requestFileName().toStdString(), base);
}

TEST_F(RequestWizard, AFailureSendsTheWizardBackAndARetrySucceeds)
{
    Wizard model(engine.get());
    chooseFolderDevice(model);
    fillSubject(model);
    model.setRequestFileName(QString::fromStdString(out.file("missing/request")));
    model.gatherEntropy(2);
    QSignalSpy messages(&model, &RequestModel::message);
    QSignalSpy goBacks(&model, &RequestModel::messageGoBack);
    const auto goBack = [&](int code) {
        return std::vector<QString>{QString::fromStdString(vrt::messages::titled_error_string(code))};
    };
    model.setKeyPassword(QStringLiteral("Pa$$w0rd"));
    EXPECT_EQ(texts(goBacks), goBack(1010));
    EXPECT_EQ(messages.count(), 0);
    // Nothing is left in the storage for a request that was not written.
    EXPECT_EQ(storedFiles(), 0u);

    // Back at the storage step: another file, the same container name and
    // the same entropy (no key was made from it).
    model.setRequestFileName(QString::fromStdString(out.file("first")));
    goBacks.clear();
    model.setKeyPassword(QStringLiteral("Pa$$w0rd"));
    EXPECT_EQ(goBacks.count(), 0);
    ASSERT_EQ(messages.count(), 1);
    const auto publicKey = [&](const std::string &request) {
        const auto r = vrt::test::runOpenssl({"req", "-inform", "DER", "-in", request, "-verify", "-noout", "-pubkey"});
        EXPECT_EQ(r.status, 0) << request;
        return r.output;
    };
    const std::string firstKey = publicKey(out.file("first.req"));
    const size_t stored = storedFiles();

    // That entropy made a key: another request needs a new game, or it
    // would carry the same key pair.
    model.setCommonName(QStringLiteral("Пётр"));
    model.setRequestFileName(QString::fromStdString(out.file("second")));
    model.setKeyPassword(QStringLiteral("Pa$$w0rd"));
    EXPECT_EQ(texts(goBacks), goBack(1081));
    EXPECT_NE(access(out.file("second.req").c_str(), F_OK), 0);
    EXPECT_EQ(storedFiles(), stored);

    model.gatherEntropy(3);
    goBacks.clear();
    model.setKeyPassword(QStringLiteral("Pa$$w0rd"));
    EXPECT_EQ(goBacks.count(), 0);
    ASSERT_EQ(messages.count(), 2);
    EXPECT_NE(publicKey(out.file("second.req")), firstKey);

    // A container name the device already holds: the storage library's word.
    model.gatherEntropy(4);
    model.setRequestFileName(QString::fromStdString(out.file("third")));
    model.setKeyPassword(QStringLiteral("Pa$$w0rd"));
    EXPECT_EQ(texts(goBacks), goBack(5000 + STORAGE_CONTAINER_EXISTS));
}

TEST_F(RequestWizard, AnIdentifierThatNeverComes)
{
    Wizard model(engine.get());
    fillSubject(model);
    model.setKsType(StoragesModel::IBUTTON);
    model.setRequestFileName(QString::fromStdString(out.file("ibutton")));
    model.gatherEntropy(3);
    QSignalSpy shows(&model, &RequestModel::showIButtonRequest);
    QSignalSpy closes(&model, &RequestModel::closeIButtonRequest);
    QSignalSpy goBacks(&model, &RequestModel::messageGoBack);
    // The finish button pressed again while the prompt is up starts nothing.
    QObject::connect(&model, &RequestModel::showIButtonRequest,
                     [&] { model.setKeyPassword(QStringLiteral("Pa$$w0rd")); });
    model.setKeyPassword(QStringLiteral("Pa$$w0rd"));
    EXPECT_EQ(shows.count(), 1);
    EXPECT_EQ(closes.count(), 1);
    EXPECT_EQ(texts(goBacks), std::vector<QString>{QStringLiteral("Error: ID not found")});
    EXPECT_NE(access(out.file("ibutton.req").c_str(), F_OK), 0);
}

// The panel the window shows, on the real model and storages: the user's
// choices made through its steps end in a request on the folder device and
// a panel that closes with the outcome and leaves the model reset.
TEST_F(RequestWizard, ARequestMadeThroughTheWizardPanel)
{
    vrtguiInitResources();
    QQmlEngine qml;
    qml.addImportPath(QStringLiteral(VRTGUI_QML_IMPORT_DIR));
    QQmlComponent component(&qml);
    component.setData("import QtQuick 2.15\nimport \"qrc:/Certificates\"\n"
                      "RequestWizard {\n"
                      "  property string requestPath\n"
                      "  chooseFile: function(filters, mode, save) { return requestPath }\n"
                      "}\n",
                      QUrl(QStringLiteral("qrc:/Certificates/wizard_itest.qml")));
    Wizard model(engine.get());
    model.gatherEntropy(7);
    StoragesModel storages;
    std::unique_ptr<QObject> wizard(component.create());
    ASSERT_TRUE(wizard) << component.errorString().toStdString();
    const std::string base = out.file("panel request");
    wizard->setProperty("model", QVariant::fromValue<QObject *>(&model));
    wizard->setProperty("storages", QVariant::fromValue<QObject *>(&storages));
    wizard->setProperty("requestPath", QString::fromStdString(base));
    QSignalSpy made(wizard.get(), SIGNAL(requestMade(QString)));
    const auto call = [&](const char *method) { ASSERT_TRUE(QMetaObject::invokeMethod(wizard.get(), method)); };
    const auto step = [&] { return wizard->property("step").toInt(); };
    const auto item = [&](const char *name) {
        QObject *found = wizard->findChild<QObject *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    };

    call("openWizard");
    item("kindBox")->setProperty("currentIndex", 1);
    call("next");
    ASSERT_EQ(step(), 1);
    for (const auto &[name, value] : {std::pair{"surname", "Петров"}, {"givenName", "Иван"},
                                      {"organizationName", "ООО Ромашка"}, {"snils", "11223344595"}})
        QMetaObject::invokeMethod(wizard.get(), "setSubjectValue", Q_ARG(QVariant, QString::fromLatin1(name)),
                                  Q_ARG(QVariant, QString::fromUtf8(value)));
    call("next");
    ASSERT_EQ(step(), 2);
    call("next");
    call("browse");
    item("pemBox")->setProperty("checked", true);
    call("next");
    ASSERT_EQ(step(), 4);
    // The storage list is read again in the background when the step opens.
    QTRY_VERIFY_WITH_TIMEOUT(!wizard->property("refreshingStorages").toBool(), 10000);
    int row = -1;
    for (int r = 0; r < storages.rowCount(); ++r)
        if (storages.data(storages.index(r), StoragesModel::TextRole).toString().toStdString() == keys.path())
            row = r;
    ASSERT_GE(row, 0) << "the folder device is not listed";
    wizard->setProperty("storageRow", row);
    EXPECT_TRUE(item("containerField")->property("text").toString().startsWith(QStringLiteral("Петров Иван (")));
    call("next");
    ASSERT_EQ(step(), 5);
    item("passwordField")->setProperty("text", QStringLiteral("Pa$$w0rd"));
    item("againField")->setProperty("text", QStringLiteral("Pa$$w0rd"));
    call("next");

    ASSERT_EQ(made.count(), 1);
    EXPECT_EQ(made.at(0).at(0).toString().toStdString(),
              "Certificate request has been successfully created\nPath to request file " + base + ".req");
    EXPECT_FALSE(wizard->property("visible").toBool());
    const vrt::test::Bytes pem = vrt::test::readFile(base + ".req");
    EXPECT_EQ(std::string(pem.begin(), pem.end()).rfind("-----BEGIN ", 0), 0u) << "not in PEM form";
    const auto verified = vrt::test::runOpenssl(
        {"req", "-in", base + ".req", "-verify", "-text", "-noout", "-nameopt", "utf8"});
    ASSERT_EQ(verified.status, 0) << verified.output;
    for (const char *want : {"CN=Петров Иван", "SN=Петров", "GN=Иван", "O=ООО Ромашка", "C=RU"})
        EXPECT_NE(verified.output.find(want), std::string::npos) << want << "\n" << verified.output;
    EXPECT_GT(storedFiles(), 0u);
    // Nothing of the request is left for the next one.
    EXPECT_TRUE(model.commonName().isEmpty());
    EXPECT_TRUE(model.requestFileName().isEmpty());
    EXPECT_TRUE(model.ksPath().isEmpty());
    EXPECT_FALSE(model.hasSeed());
}

} // namespace

} // namespace request_model_itest
