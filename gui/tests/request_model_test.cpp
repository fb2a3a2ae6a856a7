// The certificate request model and its processor without a key storage:
// fresh and reset values, the derived container and printable form names,
// the key usage and extended key usage tables, the outcome texts, the
// identifier prompt, the refusals that reach the wizard, the entropy
// switch-off and the model as QML creates it.
#include "executor_test_util.h"
#include "models/GuiGenReqProcessorV4.h"
#include "models/RequestModel.h"

#include "QmlExecutor.h"
#include "datagram_peer.h"
#include "hui/codes.h"
#include "messages/error_codes.h"
#include "settings/personals.h"
#include "test_util.h"

#include <QMetaProperty>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <semaphore.h>
#include <unistd.h>

#include <map>
#include <memory>

namespace request_model_test {

namespace {

using vrt::test::DatagramPeer;
using vrt::test::TempDir;

// Every signal of the model that a writer or a reset may emit, counted by name.
class SignalLog {
public:
    // Starts at RequestModel's own method offset, so the signals inherited from QObject stay out.
    // Each signal gets one spy under its bare name, whatever its parameters. Spies record from
    // here on; what the model emitted before the log was made is not counted.
    explicit SignalLog(RequestModel &model)
    {
        const QMetaObject *meta = model.metaObject();
        for (int i = RequestModel::staticMetaObject.methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() == QMetaMethod::Signal)
                spies.emplace(method.name().toStdString(), std::make_unique<QSignalSpy>(&model, method));
        }
    }
    // Leaves out the signals that did not fire. Comparing the result with an expected map
    // therefore catches a missing signal and an unexpected one alike, and an empty map means the
    // model stayed silent.
    std::map<std::string, int> counts() const
    {
        std::map<std::string, int> out;
        for (const auto &s : spies)
            if (s.second->count() > 0)
                out[s.first] = s.second->count();
        return out;
    }
    void clear()
    {
        for (auto &s : spies)
            s.second->clear();
    }
    // Goes through at(), so a misspelt signal name throws instead of adding an empty pointer that
    // would then be dereferenced.
    QSignalSpy &operator[](const std::string &name) { return *spies.at(name); }

private:
    // The spies are QObjects and cannot be copied or moved, hence the pointers.
    std::map<std::string, std::unique_ptr<QSignalSpy>> spies;
};

// The model's own properties as QML sees them.
std::vector<QMetaProperty> ownProperties()
{
    std::vector<QMetaProperty> out;
    const QMetaObject &meta = RequestModel::staticMetaObject;
    // Counting from propertyOffset() skips objectName, which every QObject has and which is no
    // part of the request.
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i)
        out.push_back(meta.property(i));
    return out;
}

// A value of the property's type that differs from every default.
QVariant otherValue(const QMetaProperty &p)
{
    // The values have to be unlike what the tests expect of fresh and of reset models: the
    // integers checked there are 0, 1, 3 and 4, so 7 shows whether a reset really wrote something.
    switch (p.type()) {
    case QVariant::Int:
        return 7;
    case QVariant::Bool:
        return true;
    case QVariant::ByteArray:
        return QByteArray("device-id");
    // Meant for strings, but a property of any other type ends up here too; its write then
    // succeeds only if Qt can convert "x" to that type, and the tests check that result.
    default:
        return QStringLiteral("x");
    }
}

// An engine on scripted peers, without a worker: the model takes its user
// name and its entropy switch from it.
class RequestModelTest : public ::testing::Test {
protected:
    // Builds a new engine for each test on that test's own peers, directory and semaphore, so that
    // nothing scripted or recorded by one test reaches another.
    void SetUp() override
    {
        // The process id keeps apart test programs running side by side, the counter the tests
        // within one program. Named semaphores are visible to the whole system, so a shared name
        // would tie the engines together.
        static int counter = 0;
        semaphore = "/vrt_reqmodel_sem_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
        Executor::Options o =
            executor_test::scriptedOptions(service.name(), configService.name(), service.name(), semaphore, dir);
        // Assigned, not or-ed: any flags that scriptedOptions() may have set are replaced.
        o.flags = Executor::kNoWorker;
        engine = std::make_unique<Executor>(o);
        engine->listenToTls();
    }
    void TearDown() override
    {
        // The engine goes first, while its peers and its directory still exist. The semaphore's
        // name is removed after that, because a named POSIX semaphore outlives the process that
        // made it.
        engine.reset();
        sem_unlink(semaphore.c_str());
    }

    TempDir dir;
    DatagramPeer service;
    DatagramPeer configService;
    std::string semaphore;
    // Declared last and so destroyed first, should the engine still be there when the fixture goes
    // away.
    std::unique_ptr<Executor> engine;
};

// Goes through three states of one model: as constructed, with every property but the password
// changed, and after all resets. A reset does not lead back to the fresh state: the version goes
// from 3 to 4, the storage kind from 0 to 1, and the empty list of extended usages gains
// clientAuth.
TEST_F(RequestModelTest, FreshValuesAndEveryReset)
{
    RequestModel model(engine.get());
    // Kept for the whole test and expected to follow the model: after the resets it must hold
    // clientAuth, which a copy taken here could not.
    const CertRequestData &d = model.requestData();
    EXPECT_EQ(model.rasVersion(), 3);
    EXPECT_EQ(model.provider(), 1);
    EXPECT_EQ(model.subjectType(), 1);
    EXPECT_EQ(model.ksType(), 0);
    EXPECT_EQ(model.keyAlgorithm(), 0);
    EXPECT_EQ(d.keyUsage, 0);
    EXPECT_TRUE(d.extendedKeyUsages.empty());
    EXPECT_FALSE(model.pemForm());
    EXPECT_FALSE(model.printableForm());
    for (const QMetaProperty &p : ownProperties()) {
        if (p.type() == QVariant::String || p.type() == QVariant::ByteArray) {
            EXPECT_TRUE(p.read(&model).toString().isEmpty()) << p.name();
        }
    }

    // Every property other than the key password (whose writer generates)
    // takes a value, then every reset runs as QML resets them.
    std::vector<QMetaProperty> props = ownProperties();
    // Fails as soon as a property is added or removed. Whoever changes this number should also
    // look at the expected signals below, because a new property takes part in the writes and the
    // resets by itself.
    ASSERT_EQ(props.size(), 48u);
    for (const QMetaProperty &p : props) {
        EXPECT_TRUE(p.isResettable()) << p.name();
        // Only the write is skipped; the password's reset is run with the others below.
        if (std::string(p.name()) != "keyPassword") {
            EXPECT_TRUE(p.write(&model, otherValue(p))) << p.name();
        }
    }
    // Made after the writes, so the counts belong to the resets alone.
    SignalLog log(model);
    for (const QMetaProperty &p : props)
        EXPECT_TRUE(p.reset(&model)) << p.name();

    EXPECT_EQ(model.rasVersion(), 4);
    EXPECT_EQ(model.provider(), 1);
    EXPECT_EQ(model.subjectType(), 1);
    EXPECT_EQ(model.ksType(), 1);
    EXPECT_EQ(model.keyAlgorithm(), 0);
    EXPECT_EQ(d.keyUsage, 0);
    EXPECT_EQ(d.extendedKeyUsages, std::vector<std::string>{"clientAuth"});
    EXPECT_FALSE(model.pemForm());
    EXPECT_FALSE(model.printableForm());
    for (const QMetaProperty &p : props) {
        if (p.type() == QVariant::String || p.type() == QVariant::ByteArray) {
            EXPECT_TRUE(p.read(&model).toString().isEmpty()) << p.name();
        }
    }
    // The stored bytes are checked too, since the ksPath property is read only up to the first NUL
    // and would look empty for a value that begins with one.
    EXPECT_TRUE(d.ksPath.empty());
    EXPECT_TRUE(d.ksPin.empty());
    // Each key usage and extended key usage reset tells once; clientAuth
    // was set before, so its reset has nothing to tell.
    std::map<std::string, int> expected;
    // The whole map is compared, so this list also says which resets must be silent. If resetting
    // the common name announced a new container name, for example, kcNameChanged would turn up as
    // an extra entry and fail the test.
    for (const char *name :
         {"eSignatureChanged", "signatureVerificationChanged", "nonRepudiationChanged",
          "crlSignatureVerificationChanged", "encryptKeysChanged", "encrNegotiatiatingKeysChanged",
          "dataEncryptionChanged", "decryptionNegotiatiatingKeysChanged", "keyAgreementChanged",
          "serverAuthenticationChanged", "emailProtectionChanged", "signatureTimestampLabelsChanged",
          "eSignatureSoftComponentChanged", "ocspResponsesChanged"})
        expected[name] = 1;
    EXPECT_EQ(log.counts(), expected);
}

TEST_F(RequestModelTest, WritersAsQmlUsesThemEmitOnlyTheDerivedNames)
{
    RequestModel model(engine.get());
    SignalLog log(model);
    for (const QMetaProperty &p : ownProperties()) {
        const std::string name = p.name();
        // These three writers do more than store: the password starts a generation, and the other
        // two derive a name and announce it. They have tests of their own.
        if (name == "keyPassword" || name == "commonName" || name == "requestFileName")
            continue;
        EXPECT_TRUE(p.write(&model, otherValue(p))) << name;
        EXPECT_EQ(p.read(&model), otherValue(p)) << name;
        // The second write switches a flag off again and gives any other property the value it
        // already has. Neither may emit, and the flags have to be off for the checks of the empty
        // usage tables after the loop.
        EXPECT_TRUE(p.write(&model, p.type() == QVariant::Bool ? QVariant(false) : otherValue(p))) << name;
    }
    EXPECT_TRUE(log.counts().empty());
    // Every bit and name is off again after the writes of false.
    EXPECT_EQ(model.requestData().keyUsage, 0);
    EXPECT_TRUE(model.requestData().extendedKeyUsages.empty());

    // The simplified group, and the group kept as typed.
    model.setOrganizationName(QStringLiteral("  ООО   \t«Ромашка» \n"));
    // Outer white space is dropped and each inner run of blanks, tabs or line breaks becomes one
    // space. The INN further down shows the other group, where the blanks on both sides survive.
    EXPECT_EQ(model.organizationName(), QStringLiteral("ООО «Ромашка»"));
    model.setIPAdress(QStringLiteral(" 10.0.0.1 "));
    EXPECT_EQ(model.requestData().ipAddress, "10.0.0.1");
    model.setPosition(QStringLiteral(" Главный  инженер "));
    EXPECT_EQ(model.requestData().title, "Главный инженер");
    model.setInn(QStringLiteral(" 7701 "));
    EXPECT_EQ(model.inn(), QStringLiteral(" 7701 "));
    model.setKeyAlgorithm(0x10001);
    // The high part of the number is lost: 0x10001 is 65537, and 65537 - 65536 leaves 1.
    EXPECT_EQ(model.keyAlgorithm(), 1);

    // The device identifier is stored whole and read up to its first NUL.
    model.setKsPath(QByteArray("dev\0tail", 8));
    // The array was built with an explicit length, as a plain C string would end at the NUL.
    // Stored are 3 + 1 + 4 = 8 bytes, of which the getter returns the first 3.
    EXPECT_EQ(model.ksPath(), QByteArray("dev"));
    EXPECT_EQ(model.requestData().ksPath.size(), 8u);
}

// Writing the common name also sets the container name, made of the common name and the current
// time, and announces it through kcNameChanged.
TEST_F(RequestModelTest, CommonNameGivesTheKeyContainerName)
{
    RequestModel model(engine.get());
    QSignalSpy names(&model, &RequestModel::kcNameChanged);
    // The time of the call is not known to the test, so only its shape is checked: a blank, then
    // date and time in brackets, 22 characters in all, at the very end of the name.
    const QRegularExpression stamp(QStringLiteral(" \\(\\d\\d-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d\\)$"));

    model.setCommonName(QStringLiteral("  Иван  Петров/отдел*2?  "));
    EXPECT_EQ(model.commonName(), QStringLiteral("Иван Петров/отдел*2?"));
    ASSERT_EQ(names.count(), 1);
    const QString kc = names.at(0).at(0).toString();
    EXPECT_EQ(kc, model.kcName());
    // In the container name "/", "*" and "?" each turn into "#", while the common name itself
    // keeps them, as checked above.
    EXPECT_TRUE(kc.startsWith(QStringLiteral("Иван Петров#отдел#2# ("))) << kc.toStdString();
    EXPECT_TRUE(stamp.match(kc).hasMatch()) << kc.toStdString();

    // A long name of two-byte letters is cut to 230 bytes at most, never
    // inside a letter, and keeps its time.
    model.setCommonName(QString(150, QChar(0x0416)));
    ASSERT_EQ(names.count(), 2);
    const std::string bytes = model.requestData().kcName;
    // 150 letters take 300 bytes and the time another 22, far over the limit, so letters are
    // dropped from the name part. Since a letter is two bytes, stopping before a split one can
    // leave the result a byte short, hence 229 or 230.
    EXPECT_LE(bytes.size(), 230u);
    EXPECT_GE(bytes.size(), 229u);
    // Half a letter would decode to the replacement character and encode back to different bytes,
    // so an unchanged round trip shows that the cut fell between letters.
    EXPECT_EQ(QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size())).toUtf8().toStdString(), bytes);
    EXPECT_TRUE(stamp.match(model.kcName()).hasMatch());
    EXPECT_EQ(model.commonName(), QString(150, QChar(0x0416)));

    // The container name's own writer tells nothing.
    model.setKcName(QStringLiteral("chosen"));
    EXPECT_EQ(names.count(), 2);
    EXPECT_EQ(model.kcName(), QStringLiteral("chosen"));
}

// A written request name may be a path or a file URL, whose percent escapes are decoded. The
// printable form gets the same folder and the first non-empty piece between full stops of the last
// path component, plus ".html".
TEST_F(RequestModelTest, RequestFileNameAndItsPrintableForm)
{
    struct Case {
        QString given;
        QString request; // empty: unchanged
        QString form;    // empty: unchanged, nothing emitted
    };
    // For "request.v2.req" the pieces are "request", "v2" and "req", so the form is
    // "request.html". For "..request" the first two pieces are empty and the third one is used.
    // "..." has no piece at all, so the earlier form name stays.
    const std::vector<Case> cases = {
        {QStringLiteral("file:///tmp/my%20req.req"), QStringLiteral("/tmp/my req.req"), QStringLiteral("/tmp/my req.html")},
        {QStringLiteral("file:///tmp/%D0%B7%D0%B0%D1%8F%D0%B2%D0%BA%D0%B0"), QStringLiteral("/tmp/заявка"),
         QStringLiteral("/tmp/заявка.html")},
        {QStringLiteral("/home/user/request"), QStringLiteral("/home/user/request"),
         QStringLiteral("/home/user/request.html")},
        {QStringLiteral("request.v2.req"), QStringLiteral("request.v2.req"), QStringLiteral("request.html")},
        {QStringLiteral("..request"), QStringLiteral("..request"), QStringLiteral("request.html")},
        // A full stop in a folder's name stays where it is.
        {QStringLiteral("file:///home/ivan.petrov/req.req"), QStringLiteral("/home/ivan.petrov/req.req"),
         QStringLiteral("/home/ivan.petrov/req.html")},
        // Full stops only: a request name, but no form name to derive.
        {QStringLiteral("/tmp/..."), QStringLiteral("/tmp/..."), QString()},
        {QStringLiteral(".."), QStringLiteral(".."), QString()},
        {QString(), QString(), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.given.toStdString());
        RequestModel model(engine.get());
        // Gives both names a known earlier value, which makes "unchanged" visible. It is written
        // before the spy exists, so its own signal is not counted.
        model.setRequestFileName(QStringLiteral("/before/old.req"));
        QSignalSpy forms(&model, &RequestModel::printableFormNameChanged);
        model.setRequestFileName(c.given);
        EXPECT_EQ(model.requestFileName(), c.request.isEmpty() ? QStringLiteral("/before/old.req") : c.request);
        EXPECT_EQ(model.printableFormName(), c.form.isEmpty() ? QStringLiteral("/before/old.html") : c.form);
        // Must stop the case on a mismatch, because the lines below read the first recorded
        // signal.
        ASSERT_EQ(forms.count(), c.form.isEmpty() ? 0 : 1);
        if (!c.form.isEmpty()) {
            EXPECT_EQ(forms.at(0).at(0).toString(), c.form);
        }
    }
}

// Sets the flags one after another, then resets them in the same order, and compares the whole
// word each time, so a flag that touches a neighbour's bit is noticed. The word grows 0x80, 0xC0,
// 0xE0 and so on up to 0x80FF; the first reset leaves 0x807F.
TEST_F(RequestModelTest, KeyUsageBits)
{
    const std::vector<std::pair<const char *, uint16_t>> bits = {
        {"eSignature", 0x0080},     {"nonRepudiation", 0x0040},           {"encryptKeys", 0x0020},
        {"dataEncryption", 0x0010}, {"keyAgreement", 0x0008},             {"signatureVerification", 0x0004},
        {"crlSignatureVerification", 0x0002}, {"encrNegotiatiatingKeys", 0x0001},
        {"decryptionNegotiatiatingKeys", 0x8000},
    };
    RequestModel model(engine.get());
    uint16_t all = 0;
    for (const auto &b : bits) {
        SCOPED_TRACE(b.first);
        // For a name the model does not declare, setProperty() would create a dynamic property and
        // return false, so the returned value is what catches a misspelt name in the table.
        EXPECT_TRUE(model.setProperty(b.first, true));
        all |= b.second;
        EXPECT_EQ(model.requestData().keyUsage, all);
        EXPECT_TRUE(model.property(b.first).toBool());
    }
    for (const auto &b : bits) {
        SCOPED_TRACE(b.first);
        // A new log in every round, so each reset is seen to emit its own signal once and nothing
        // else.
        SignalLog log(model);
        // QObject has no call to reset a property by name, so the reset goes through the meta
        // property.
        const QMetaProperty p = RequestModel::staticMetaObject.property(
            RequestModel::staticMetaObject.indexOfProperty(b.first));
        p.reset(&model);
        // The complement is computed as an int; the cast brings it back to sixteen bits before it
        // is applied.
        all &= static_cast<uint16_t>(~b.second);
        EXPECT_EQ(model.requestData().keyUsage, all);
        EXPECT_EQ(log.counts(), (std::map<std::string, int>{{std::string(b.first) + "Changed", 1}}));
    }
}

// The extended usages are an ordered list of names. Switching one on appends it, switching one off
// removes it and keeps the order of the rest, and asking for the state it already has changes
// nothing.
TEST_F(RequestModelTest, ExtendedKeyUsageNames)
{
    using List = std::vector<std::string>;
    struct Step {
        const char *property;
        bool value;
        List after;
    };
    // Two rows are repeated on purpose: serverAuthentication on twice must not list the name
    // twice, and emailProtection off twice must not disturb the names that remain.
    const std::vector<Step> steps = {
        {"serverAuthentication", true, {"serverAuth"}},
        {"serverAuthentication", true, {"serverAuth"}},
        {"clientAuthentication", true, {"serverAuth", "clientAuth"}},
        {"emailProtection", true, {"serverAuth", "clientAuth", "emailProtection"}},
        {"signatureTimestampLabels", true, {"serverAuth", "clientAuth", "emailProtection", "timeStamping"}},
        {"eSignatureSoftComponent", true,
         {"serverAuth", "clientAuth", "emailProtection", "timeStamping", "codeSigning"}},
        {"ocspResponses", true,
         {"serverAuth", "clientAuth", "emailProtection", "timeStamping", "codeSigning", "OCSPSigning"}},
        {"serverAuthentication", false, {"clientAuth", "emailProtection", "timeStamping", "codeSigning", "OCSPSigning"}},
        {"emailProtection", false, {"clientAuth", "timeStamping", "codeSigning", "OCSPSigning"}},
        {"emailProtection", false, {"clientAuth", "timeStamping", "codeSigning", "OCSPSigning"}},
        {"clientAuthentication", false, {"timeStamping", "codeSigning", "OCSPSigning"}},
    };
    RequestModel model(engine.get());
    SignalLog log(model);
    for (const Step &s : steps) {
        SCOPED_TRACE(std::string(s.property) + (s.value ? " on" : " off"));
        EXPECT_TRUE(model.setProperty(s.property, s.value));
        EXPECT_EQ(model.requestData().extendedKeyUsages, s.after);
        EXPECT_EQ(model.property(s.property).toBool(), s.value);
    }
    EXPECT_TRUE(log.counts().empty());

    // The client purpose's reset adds it, and tells only when it did.
    model.resetClientAuthentication();
    EXPECT_EQ(log["clientAuthenticationChanged"].count(), 1);
    model.resetClientAuthentication();
    EXPECT_EQ(log["clientAuthenticationChanged"].count(), 1);
    // The name was taken out by the last step and comes back at the end of the list, not at its
    // former place.
    EXPECT_EQ(model.requestData().extendedKeyUsages, (List{"timeStamping", "codeSigning", "OCSPSigning", "clientAuth"}));
    // The others' resets remove and always tell, present or not.
    model.resetOcspResponses();
    model.resetOcspResponses();
    EXPECT_EQ(log["ocspResponsesChanged"].count(), 2);
    EXPECT_EQ(model.requestData().extendedKeyUsages, (List{"timeStamping", "codeSigning", "clientAuth"}));
}

// Presents an identifier on the given poll (0: at the first look; -1: never).
class IButtonReader : public GuiGenReqProcessorV4 {
public:
    // With a wait of one microsecond between polls, a prompt that runs out takes no noticeable
    // time.
    IButtonReader(RequestModel *model, int presentAt, int polls)
        : GuiGenReqProcessorV4(model, polls, std::chrono::microseconds(1)), presentAt(presentAt)
    {
    }
    // Compares the number of this look, counted from 0, with presentAt and then counts it. 0
    // stands for an identifier that is there, -1 for none; a presentAt of -1 can never match.
    int checkiButton() const override { return looks++ == presentAt ? 0 : -1; }
    // Mutable because the overridden method is const and still has to count.
    mutable int looks = 0;
    int presentAt;
};

// askiButton() looks once before it bothers the user. Only if that fails does it emit the show
// signal, poll up to the given number of times and emit the close signal, whether or not an
// identifier appeared.
TEST_F(RequestModelTest, IdentifierPrompt)
{
    struct Case {
        int presentAt;
        int result;
        int shown;
        int looks;
    };
    // Second row: look 0 fails and brings up the prompt, looks 1 and 2 fail, look 3 succeeds,
    // which makes 4 looks. Third row: 1 first look and 5 polls make 6.
    const std::vector<Case> cases = {
        {0, 0, 0, 1},  // already on the reader: no prompt
        {3, 0, 1, 4},  // presented while the prompt is up
        {-1, -1, 1, 6}, // the first look and every one of the 5 polls fail
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.presentAt);
        RequestModel model(engine.get());
        QSignalSpy shows(&model, &RequestModel::showIButtonRequest);
        QSignalSpy closes(&model, &RequestModel::closeIButtonRequest);
        // Two separate spies cannot tell which signal came first, so both handlers write into one
        // list.
        std::vector<std::string> order;
        QObject::connect(&model, &RequestModel::showIButtonRequest, [&] { order.push_back("show"); });
        QObject::connect(&model, &RequestModel::closeIButtonRequest, [&] { order.push_back("close"); });
        IButtonReader reader(&model, c.presentAt, 5);
        EXPECT_EQ(reader.askiButton(), c.result);
        EXPECT_EQ(reader.looks, c.looks);
        EXPECT_EQ(shows.count(), c.shown);
        EXPECT_EQ(closes.count(), c.shown);
        if (c.shown) {
            EXPECT_EQ(order, (std::vector<std::string>{"show", "close"}));
            EXPECT_EQ(shows.at(0).at(0).toString(), QStringLiteral("Touch identificator..."));
        }
    }
    // The real reader of this system never presents one.
    RequestModel model(engine.get());
    QSignalSpy closes(&model, &RequestModel::closeIButtonRequest);
    EXPECT_EQ(GuiGenReqProcessorV4(&model, 3, std::chrono::microseconds(1)).askiButton(), -1);
    EXPECT_EQ(closes.count(), 1);
}

// Feeds result codes straight to the processor. 0 and 1 are successes and go out through message,
// while the error codes go out through messageGoBack; each outcome must use exactly one of the two
// signals.
TEST_F(RequestModelTest, OutcomeTexts)
{
    const QString made = QStringLiteral("Certificate request has been successfully created");
    const QString form = QStringLiteral("Printable form for the certificate request has been successfully created");
    const QString key = QStringLiteral("Path to key file /home/user/keys");
    const QString request = QStringLiteral("Path to request file /tmp/заявка.req");
    // The success texts without the key line, which only a folder on disk
    // (kind 1) adds; the error texts for every kind.
    const std::vector<std::pair<int, QStringList>> successes = {
        {0, {made, request}},
        {1, {made, form, request}},
    };
    const std::vector<std::pair<int, QString>> errors = {
        {1087, QStringLiteral("Error: Failed to open the key storage")},
        {1094, QStringLiteral("Error: Failed to create a certificate request")},
        {1097, QStringLiteral("Error: ID not found")},
        {1501, QStringLiteral("Error: Invalid value")},
    };
    RequestModel model(engine.get());
    // 15 bytes of path, a NUL and 4 more bytes. The key line must end at the NUL. The path can
    // only come from the model, as the data handed to the processor below leaves its own ksPath
    // empty.
    model.setKsPath(QByteArray("/home/user/keys\0rest", 20));
    QSignalSpy messages(&model, &RequestModel::message);
    QSignalSpy goBacks(&model, &RequestModel::messageGoBack);
    for (int kind : {1, 5, 7}) {
        CertRequestData d;
        d.ksType = kind;
        // Given without an extension, while the text shown to the user is expected to name the
        // file with ".req".
        d.requestFileName = "/tmp/заявка";
        for (const auto &s : successes) {
            SCOPED_TRACE(std::to_string(s.first) + " on storage kind " + std::to_string(kind));
            GuiGenReqProcessorV4 processor(&model);
            processor.setData(d);
            messages.clear();
            goBacks.clear();
            processor.result(s.first);
            QStringList lines = s.second;
            // Puts the key line just before the request line, which stays last. Code 1 on kind 1
            // thus gives four lines: request made, form made, key path, request path.
            if (kind == 1)
                lines.insert(lines.size() - 1, key);
            ASSERT_EQ(messages.count(), 1);
            EXPECT_EQ(messages.at(0).at(0).toString(), lines.join('\n'));
            EXPECT_EQ(goBacks.count(), 0);
            EXPECT_TRUE(processor.requestMade());
        }
        for (const auto &e : errors) {
            SCOPED_TRACE(std::to_string(e.first) + " on storage kind " + std::to_string(kind));
            // A new processor for each code, so that requestMade() reflects this outcome and not
            // an earlier success.
            GuiGenReqProcessorV4 processor(&model);
            processor.setData(d);
            messages.clear();
            goBacks.clear();
            processor.result(e.first);
            ASSERT_EQ(goBacks.count(), 1);
            EXPECT_EQ(goBacks.at(0).at(0).toString(), e.second);
            EXPECT_EQ(messages.count(), 0);
            EXPECT_FALSE(processor.requestMade());
        }
    }
}

TEST_F(RequestModelTest, AGenerationThatCannotStartGoesBackAndKeepsTheValues)
{
    // No common name, then no request file name: the generator refuses.
    RequestModel model(engine.get());
    model.setRasVersion(4);
    model.setRequestFileName(QStringLiteral("/tmp/request"));
    QSignalSpy messages(&model, &RequestModel::message);
    QSignalSpy goBacks(&model, &RequestModel::messageGoBack);
    // This write starts the generation. The refusal has arrived when the call returns, so the
    // signals can be checked without running an event loop.
    model.setKeyPassword(QStringLiteral("Pa$$w0rd"));
    ASSERT_EQ(goBacks.count(), 1);
    EXPECT_EQ(goBacks.at(0).at(0).toString(), QStringLiteral("Error: Invalid value"));
    EXPECT_EQ(messages.count(), 0);
    EXPECT_EQ(model.requestFileName(), QStringLiteral("/tmp/request"));
    EXPECT_EQ(model.rasVersion(), 4);
    // The password is not kept past its generation.
    EXPECT_TRUE(model.keyPassword().isEmpty());

    // No request file name, no password, and (all fields given) no
    // entropy gathered yet.
    struct Case {
        QString file;
        QString password;
        QString goBack;
    };
    // Each row gets one step further than an empty request: the first lacks the file name, the
    // second the password, and the third passes the checks of the values and is stopped only by
    // the random number generator.
    const std::vector<Case> cases = {
        {QString(), QStringLiteral("Pa$$w0rd"), QStringLiteral("Error: Invalid value")},
        {QStringLiteral("/tmp/request"), QString(), QStringLiteral("Error: Invalid value")},
        {QStringLiteral("/tmp/request"), QStringLiteral("Pa$$w0rd"),
         QStringLiteral("Error: Random number generator has not been initialized")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.goBack.toStdString());
        model.setCommonName(QStringLiteral("Иван"));
        // Needed because writing an empty file name leaves the old one in place. Without the reset
        // the first row would still have "/tmp/request" and would fail with the text of the third.
        model.resetRequestFileName();
        model.setRequestFileName(c.file);
        goBacks.clear();
        model.setKeyPassword(c.password);
        ASSERT_EQ(goBacks.count(), 1);
        EXPECT_EQ(goBacks.at(0).at(0).toString(), c.goBack);
        EXPECT_EQ(model.commonName(), QStringLiteral("Иван"));
    }
    EXPECT_EQ(messages.count(), 0);
}

TEST_F(RequestModelTest, DisablingEntropyTellsTheUserAndTheService)
{
    // The peer answers this one command with a finish reply carrying 0, so the engine has
    // something to read after sending it.
    configService.script(CFG_DISABLE_ENTROPY, {{REPLY_FINISH_TYPE, executor_test::le32(0)}});
    RequestModel model(engine.get());
    std::vector<std::pair<QString, int>> shown;
    // Stands in for the user: besides noting the message it calls resetWaitUserAction() itself, as
    // there is no window here to do so.
    QObject::connect(engine.get(), &Executor::showMessage, [&](QString text, int level) {
        shown.emplace_back(text, level);
        engine->resetWaitUserAction();
    });
    model.disableEntropy();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].second, 3);
    // Compared with the message table and not with a literal, so rewording the text does not break
    // the test, but using another code does.
    EXPECT_EQ(shown[0].first.toStdString(), vrt::messages::error_string(1602));
    // The frame travels over a socket, so its arrival has to be awaited before the first one is
    // read.
    ASSERT_TRUE(configService.waitForFrames(1));
    EXPECT_EQ(configService.frames()[0].code, CFG_DISABLE_ENTROPY);
}

TEST_F(RequestModelTest, HomeOfTheDesktopUser)
{
    RequestModel model(engine.get());
    // The home folder depends on the machine and the account, so the expected value is looked up
    // in the same way at run time.
    EXPECT_EQ(model.homePath().toStdString(), Personals(Personals::getGUIUsername(), std::string()).home);
    // A folder counts as an existing file here.
    EXPECT_TRUE(model.isFileExist(QString::fromStdString(dir.path())));
    EXPECT_FALSE(model.isFileExist(QString::fromStdString(dir.file("absent"))));
}

// The subject each kind of subject is asked for: the fields in order, the
// mandatory ones marked "*", the lengths fixed where the number has them.
TEST_F(RequestModelTest, SubjectFieldsByKindOfSubject)
{
    RequestModel model(engine.get());
    // Turns the list of field maps into one comparable line. A mandatory INN of exactly 12 digits
    // becomes "inn*=12"; a field whose length is merely limited shows no number.
    const auto describe = [&](int kind) {
        QStringList out;
        for (const QVariant &f : model.subjectFields(kind)) {
            const QVariantMap m = f.toMap();
            QString text = m.value("name").toString() + (m.value("mandatory").toBool() ? "*" : "");
            if (m.value("exact").toBool())
                text += "=" + m.value("maxLength").toString();
            out << text;
        }
        return out.join(' ').toStdString();
    };
    // These four optional fields end the list for each of the kinds 1 to 5.
    const std::string tail = " dnsName uriLink ip_adress emailAlt";
    EXPECT_EQ(describe(1), "surname givenName commonName* organizationName organizationUnitName position countryName "
                           "stateName localityName streetAddress email inn=12 snils=11 ogrn=13" + tail);
    EXPECT_EQ(describe(2), "surname* givenName* commonName organizationName* organizationUnitName position "
                           "countryName stateName localityName streetAddress email inn=12 snils*=11" + tail);
    EXPECT_EQ(describe(3), "surname* givenName* commonName* organizationName organizationUnitName position* "
                           "countryName stateName* localityName* streetAddress* email inn*=12 snils=11 ogrn*=13" +
                               tail);
    EXPECT_EQ(describe(4), "surname* givenName* commonName countryName stateName localityName streetAddress email "
                           "inn=12 snils*=11 ogrnip*=15" + tail);
    EXPECT_EQ(describe(5), "commonName* organizationName countryName stateName* localityName* streetAddress* "
                           "inn*=10 ogrn*=13" + tail);
    // Kinds outside 1 to 5 give an empty list, not an error.
    EXPECT_EQ(describe(0), "");
    EXPECT_EQ(describe(6), "");
    // The name is the key used in code, the label is what the user reads.
    EXPECT_EQ(model.subjectFields(2).at(0).toMap().value("label").toString(), QStringLiteral("Surname"));
}

// fieldError() judges a value by the field description that subjectFields() returned, so the same
// INN can be right for one kind of subject and wrong for another. An empty string means the value
// is accepted.
TEST_F(RequestModelTest, FieldErrorsInTheUsersWords)
{
    RequestModel model(engine.get());
    // The fields of an arbitrary subject, by name.
    std::map<QString, QVariantMap> fields;
    for (const QVariant &f : model.subjectFields(3))
        fields[f.toMap().value("name").toString()] = f.toMap();
    struct Case {
        const char *field;
        QString value;
        QString error;
    };
    const QString invalidCn = QStringLiteral("Field Common name contains invalid characters");
    // Outer blanks are ignored, so blanks alone count as missing, but a double blank inside is an
    // error. The bad INN and SNILS have the full 12 and 11 characters, so they get past the length
    // check and fail on the characters. The 1025 letters are one over the limit.
    const std::vector<Case> cases = {
        {"commonName", QStringLiteral("Иванов Иван"), QString()},
        {"commonName", QStringLiteral("  Иванов Иван "), QString()},
        {"commonName", QString(), QStringLiteral("This field is required!")},
        {"commonName", QStringLiteral("   "), QStringLiteral("This field is required!")},
        {"organizationUnitName", QString(), QString()},
        {"commonName", QStringLiteral("Иванов  Иван"), invalidCn},
        {"commonName", QStringLiteral("Иванов (ИП)"), invalidCn},
        {"commonName", QStringLiteral("Jos\u00e9"), invalidCn},
        {"commonName", QString(1025, QLatin1Char('a')), QStringLiteral("Value is too long (> 1024 symbols)")},
        {"organizationUnitName", QStringLiteral("Отдел №5"), QString()},
        {"position", QStringLiteral("Отдел №5"), QStringLiteral("Field Title contains invalid characters")},
        {"streetAddress", QStringLiteral("ул. Ленина, д. 1"), QString()},
        {"countryName", QStringLiteral("RU"), QString()},
        {"countryName", QStringLiteral("ru"),
         QStringLiteral("Field Country (use the two-character country code, default is RU) contains invalid characters")},
        {"countryName", QStringLiteral("RUS"), QStringLiteral("Value is too long (> 2 symbols)")},
        {"inn", QStringLiteral("500100732259"), QString()},
        {"inn", QStringLiteral("50010073225"), QStringLiteral("Incorrect symbols count (required 12)")},
        {"inn", QStringLiteral("50010073225x"), QStringLiteral("Field INN contains invalid characters")},
        {"snils", QStringLiteral("11223344595"), QString()},
        {"snils", QStringLiteral("1122-334-59"), QStringLiteral("Field SNILS contains invalid characters")},
        {"email", QStringLiteral("ivan.petrov@example.ru"), QString()},
        {"email", QStringLiteral("ivan@@example.ru"), QStringLiteral("E-mail contains invalid characters")},
        {"email", QStringLiteral("ivan"), QStringLiteral("E-mail contains invalid characters")},
        {"dnsName", QStringLiteral("vpn.example.ru"), QString()},
        {"dnsName", QStringLiteral("vpn"), QStringLiteral("Field DNS name contains invalid characters")},
        {"ip_adress", QStringLiteral("10.0.0.1"), QString()},
        {"ip_adress", QStringLiteral("10.0.0.256"), QStringLiteral("Field IP adress contains invalid characters")},
        {"uriLink", QStringLiteral("https://example.ru/a"), QString()},
        {"uriLink", QStringLiteral("not a link"), QStringLiteral("Field URI link contains invalid characters")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.field) + " '" + c.value.toStdString() + "'");
        // Has to stop here: the lookup on the next line would quietly add an empty description for
        // a misspelt field name.
        ASSERT_TRUE(fields.count(c.field));
        EXPECT_EQ(model.fieldError(fields[c.field], c.value), c.error);
    }
    // A legal entity gives ten digits.
    const QVariantMap legalInn = model.subjectFields(5).at(6).toMap();
    // The INN is found by position, seventh in the list for kind 5; this guards against checking
    // another field if the order changes.
    ASSERT_EQ(legalInn.value("name").toString(), QStringLiteral("inn"));
    EXPECT_EQ(model.fieldError(legalInn, QStringLiteral("7707083893")), QString());
    // The form with two leading zeros is how a legal entity's INN is stored by setSubject(), but
    // it is not accepted as input.
    EXPECT_EQ(model.fieldError(legalInn, QStringLiteral("007707083893")),
              QStringLiteral("Incorrect symbols count (required 10)"));
}

// setSubject() takes the kind and the values by field name, and returns an empty string or the
// text of the problem. It checks first and stores afterwards, replacing the whole subject and not
// merging it with the earlier one.
TEST_F(RequestModelTest, SubjectStoredWithItsDefaults)
{
    RequestModel model(engine.get());
    QSignalSpy names(&model, &RequestModel::kcNameChanged);
    // A person without a common name: the names give it, and the container
    // its name; the country is Russia unless given.
    EXPECT_EQ(model.setSubject(2, {{"surname", " Петров "}, {"givenName", "Иван"}, {"organizationName", "Ромашка"},
                                   {"snils", "11223344595"}, {"email", "ivan@example.ru"}}),
              QString());
    EXPECT_EQ(model.subjectType(), 2);
    // The model started at version 3; storing a subject moves it to 4.
    EXPECT_EQ(model.rasVersion(), 4);
    // Surname and given name joined by one blank, after the blanks around the surname were
    // dropped.
    EXPECT_EQ(model.commonName(), QStringLiteral("Петров Иван"));
    EXPECT_EQ(model.surname(), QStringLiteral("Петров"));
    EXPECT_EQ(model.countryName(), QStringLiteral("RU"));
    EXPECT_EQ(model.snils(), QStringLiteral("11223344595"));
    ASSERT_EQ(names.count(), 1);
    EXPECT_TRUE(model.kcName().startsWith(QStringLiteral("Петров Иван (")));

    // Another kind of subject: what it is not asked for goes, and a legal
    // entity's INN gets its leading zeros.
    EXPECT_EQ(model.setSubject(5, {{"commonName", "ООО Ромашка"}, {"countryName", "KZ"}, {"stateName", "Алматы"},
                                   {"localityName", "Алматы"}, {"streetAddress", "ул. Абая, 1"},
                                   {"inn", "7707083893"}, {"ogrn", "1027700132195"}, {"surname", "Петров"}}),
              QString());
    // Ten digits are filled up to twelve with two zeros in front.
    EXPECT_EQ(model.inn(), QStringLiteral("007707083893"));
    EXPECT_EQ(model.countryName(), QStringLiteral("KZ"));
    // The surname was passed in this call, but kind 5 does not ask for it, so it is ignored.
    EXPECT_TRUE(model.surname().isEmpty());
    EXPECT_TRUE(model.snils().isEmpty());
    EXPECT_TRUE(model.email().isEmpty());
    // Kind 5 does ask for this field. It was left out of the call, and the value from the first
    // subject must not linger.
    EXPECT_TRUE(model.organizationName().isEmpty());

    // A value that does not fit, or an unknown kind: the problem, and the
    // subject stays as it was.
    EXPECT_EQ(model.setSubject(5, {{"commonName", "ООО Лютик"}, {"stateName", "Алматы"}, {"localityName", "Алматы"},
                                   {"streetAddress", "ул. Абая, 1"}, {"inn", "77070838"}, {"ogrn", "1027700132195"}}),
              QStringLiteral("Incorrect symbols count (required 10)"));
    EXPECT_EQ(model.setSubject(7, {{"commonName", "ООО Лютик"}}), QStringLiteral("Error: Invalid value"));
    // The new common name was valid and comes before the faulty INN in the field order, yet the
    // old one is still there: nothing is stored until every value has passed.
    EXPECT_EQ(model.commonName(), QStringLiteral("ООО Ромашка"));
    EXPECT_EQ(model.inn(), QStringLiteral("007707083893"));
    EXPECT_EQ(model.subjectType(), 5);
}

// The wizard plays the entropy game only for a key without a seed; a made
// request uses its seed up (request_model_itest.cpp).
TEST_F(RequestModelTest, SeedAtHand)
{
    // Inherits the constructors and reaches nextSeed from inside the class, so a seed can be put
    // in place without gathering entropy.
    struct Seeded : RequestModel {
        using RequestModel::RequestModel;
        void give() { nextSeed = QByteArray(40, '\x5a'); }
    } model(engine.get());
    EXPECT_FALSE(model.hasSeed());
    model.give();
    EXPECT_TRUE(model.hasSeed());
}

// Needs no engine fixture: QML creates the model by itself, and the calls made here only write,
// read and reset values.
TEST(RequestModelQml, CreatedWrittenAndResetFromQml)
{
    // Must come before the component is compiled, or the import of RequestModel 1.0 in the text
    // below is not found.
    QmlExecutor::registerQmlTypes();
    QQmlEngine qml;
    QQmlComponent component(&qml);
    // Assigning undefined to a property makes QML call its reset function, so ksType goes from 5
    // to 1. The two flags are reset through methods, which must therefore be callable from QML.
    component.setData("import QtQml 2.15\nimport RequestModel 1.0\n"
                      "RequestModel {\n"
                      "  ras: 4; ksType: 5; commonName: '  Анна  '\n"
                      "  serverAuthentication: true; eSignature: true\n"
                      "  function clear() { ksType = undefined; resetServerAuthentication(); resetESignature() }\n"
                      "}\n",
                      QUrl());
    // create() hands the object to the caller. It is declared after the QML engine and so is
    // deleted before it.
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
    auto *model = qobject_cast<RequestModel *>(object.get());
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->rasVersion(), 4);
    EXPECT_EQ(model->commonName(), QStringLiteral("Анна"));
    // The writer called from QML derives the container name just as the one called from C++ does.
    EXPECT_TRUE(model->kcName().startsWith(QStringLiteral("Анна (")));
    EXPECT_EQ(model->requestData().keyUsage, 0x80);
    // clear() exists only in the QML text, so it is called by name through the meta object.
    QMetaObject::invokeMethod(model, "clear");
    EXPECT_EQ(model->ksType(), 1);
    EXPECT_FALSE(model->serverAuthentication());
    EXPECT_FALSE(model->eSignature());
}

} // namespace

} // namespace request_model_test
