// The checks the GUI runs as it starts: the integrity check with the offer
// to recompute (a scripted service, the real message box), the certificate
// and key expiry warnings, the key storage type of a profile with the
// iButton gate of the connect commands, and the protocol guess of a key.
#include "QmlExecutor.h"
#include "recording_engine.h"

#include "datagram_peer.h"
#include "log_capture.h"
#include "pki_maker.h"
#include "test_util.h"

#include "certs/cert_storage.h"
#include "config/cert_metadata.h"
#include "hui/codes.h"
#include "keystorage/key_storage.h"
#include "messages/catalogue.h"
#include "messages/error_codes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <memory>

namespace startup_checks_test {

using guitest::RecordingEngine;
using vrt::test::DatagramPeer;
using vrt::test::TempDir;

namespace {

// The four bytes are taken as they lie in memory, so the result is little-endian on a
// little-endian host. The service's finishing result and the integer metadata values below are
// both built this way.
std::string le32(int32_t v)
{
    return std::string(reinterpret_cast<const char *>(&v), 4);
}

void writeText(const std::string &path, const std::string &text)
{
    // Opened for output alone, the stream truncates, so a second write replaces the whole file. No
    // folder is created and a failed open goes unreported: the parent folder must exist first.
    std::ofstream(path, std::ios::binary) << text;
}

// Answers each question box with the next answer, noting what it asked; a
// box beyond the answers is refused.
struct BoxAnswerer : QObject {
    // Taken from the front, one per box. The count in `asked` can still exceed the answers given,
    // as unexpected boxes are noted too.
    std::deque<QMessageBox::StandardButton> answers;
    std::vector<std::pair<QString, QString>> asked; // title, text
    // Runs after a Yes is picked but before it is clicked, while the caller is still blocked in
    // the box. This is the one moment to change what the service answers to the check that
    // follows.
    std::function<void()> beforeYes = [] {};
    QTimer timer;
    BoxAnswerer()
    {
        // A modal box blocks its caller in an event loop of its own, so the answer has to come
        // from a timer that fires inside that loop. The test's own code cannot run again until the
        // box closes.
        connect(&timer, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            // The timer also ticks when no box is open, or when one is not yet on screen; such a
            // tick uses up no answer.
            if (!box || !box->isVisible())
                return;
            asked.emplace_back(box->windowTitle(), box->text());
            QMessageBox::StandardButton answer = QMessageBox::No;
            if (!answers.empty()) {
                answer = answers.front();
                answers.pop_front();
            }
            if (answer == QMessageBox::Yes)
                beforeYes();
            // The box must really have the chosen standard button, as button() gives null for one
            // it lacks. The click ends the box's loop and hands the answer to the waiting caller.
            box->button(answer)->click();
        });
        timer.start(5);
    }
};

// A fixture with a folder and a scripted service per test. Tests set the service's status with
// checkAnswers(), run an engine from makeEngine() and count the commands that arrived with
// checks().
class IntegrityAtStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The files the integrity lists are computed over. The lists themselves are not created
        // here, so one found later was written by a recomputation.
        mkdir(dir.file("boot").c_str(), 0755);
        writeText(dir.file("boot/vmlinuz"), "kernel");
        writeText(dir.file("defconfig"), "<CONFIG/>");
        writeText(dir.file("libstorage.ini"), "[storage]\n");
    }
    // With `computable` false the four lists point into a folder that is never created, so
    // recomputing cannot write them, while the files to be summed stay readable.
    std::unique_ptr<RecordingEngine> makeEngine(bool computable = true)
    {
        Executor::Options o = guitest::quickOptions(dir, Executor::kNoWorker, service.name());
        const std::string lists = computable ? dir.path() : dir.file("missing");
        o.engine.integrityPaths = {lists + "/orig", lists + "/system", lists + "/result", lists + "/current",
                                   dir.file("boot"), dir.file("defconfig"), dir.file("libstorage.ini")};
        return std::make_unique<RecordingEngine>(o);
    }
    void checkAnswers(const std::string &status)
    {
        // A check is answered by two frames: the status as decimal text, then a finishing result
        // of 0. The finishing result stays 0 for a bad status as well, so a failure such as 1901
        // travels in the text alone.
        service.script(COMMAND_CHECK_INTEGRITY_TYPE,
                       {{REPLY_FINISH_CHECK_CHECKSUMS, status}, {REPLY_FINISH_TYPE, le32(0)}});
    }
    size_t checks() const
    {
        // Counts over the whole life of the peer, which outlives the single engines. A test with
        // several engines has to compare against an earlier count.
        size_t n = 0;
        for (const auto &f : service.frames())
            n += f.code == COMMAND_CHECK_INTEGRITY_TYPE;
        return n;
    }

    TempDir dir;
    DatagramPeer service;
};

// The real user id becomes another for the scope (the process keeps its
// saved id 0 to come back with).
// Only the calling thread takes the other id (the raw system call, not
// glibc's wrapper that changes every thread): the scripted service's thread
// stays root, as the real service is, so its frames still count as the
// service's.
struct AsOtherUser {
    // Real and effective ids change while the saved id stays 0. That saved 0 is what lets the
    // destructor's call succeed without privileges.
    explicit AsOtherUser(uid_t uid) { ok = syscall(SYS_setresuid, uid, uid, 0) == 0; }
    ~AsOtherUser()
    {
        // If the change failed there is nothing to undo. Otherwise all three ids return to 0, so
        // the rest of the test and the fixture's clean-up run as root again.
        if (ok) {
            EXPECT_EQ(syscall(SYS_setresuid, 0, 0, 0), 0);
        }
    }
    bool ok = false;
};

} // namespace

TEST_F(IntegrityAtStart, AnsweredLoop)
{
    if (getuid() != 0)
        GTEST_SKIP() << "recomputing is offered to root only";
    // The expected text is the status's own message, a line break and the question, all from the
    // catalogue, so a reworded message does not break the test.
    const QString question = QString::fromStdString(vrt::messages::error_string(1901) + "\n" +
                                                     vrt::messages::recalculate_checksums_question());
    // One run of the loop: `first` is the status of the first check, `afterRecompute` the status
    // from the first Yes on, `boxes` and `checks` how many of each the run may take.
    struct Case {
        const char *what;
        std::string first;
        std::vector<QMessageBox::StandardButton> answers;
        bool computable;
        std::string afterRecompute;
        int result;
        size_t boxes, checks;
    };
    // Traced for "fixable twice": the first check gives 1901, box one gets Yes, the lists are
    // recomputed, the second check gives 1901 again, box two gets No, and 1901 is returned after 2
    // boxes and 2 checks. When recomputing fails there is no second check, so the count stays at 1
    // and the first status is the result.
    const std::vector<Case> cases = {
        {"intact", "0", {}, true, "", 0, 0, 1},
        {"not fixable", "1032", {}, true, "", 1032, 0, 1},
        {"fixable, No", "1901", {QMessageBox::No}, true, "", 1901, 1, 1},
        {"fixable, Yes, recomputed, clean", "1901", {QMessageBox::Yes}, true, "0", 0, 1, 2},
        {"fixable, Yes, recomputing fails", "1901", {QMessageBox::Yes}, false, "0", 1901, 1, 1},
        {"fixable twice, Yes then No", "1901", {QMessageBox::Yes, QMessageBox::No}, true, "1901", 1901, 2, 2},
        {"fixable, Yes, then another failure", "-1901", {QMessageBox::Yes}, true, "1033", 1033, 1, 2},
    };
    for (const auto &c : cases) {
        service.script(COMMAND_CHECK_INTEGRITY_TYPE, {});
        // The service is shared by all the cases, so each one is judged by the growth of this
        // count.
        const size_t before = checks();
        auto engine = makeEngine(c.computable);
        checkAnswers(c.first);
        BoxAnswerer answerer;
        answerer.answers.assign(c.answers.begin(), c.answers.end());
        // Swaps the scripted status just before the Yes is clicked, so the check after the
        // recomputation already sees the new one.
        answerer.beforeYes = [&] { checkAnswers(c.afterRecompute); };

        EXPECT_EQ(engine->checkOrComputeIntegrity(), c.result) << c.what;
        EXPECT_EQ(answerer.asked.size(), c.boxes) << c.what;
        for (const auto &[title, text] : answerer.asked) {
            EXPECT_EQ(title, QStringLiteral("Integrity check – Varmonde VQR Client")) << c.what;
            // The second form is for the case that starts with -1901: the negative status is
            // offered a recomputation too, but its message is looked up under its own number.
            EXPECT_TRUE(text == question ||
                        text == QString::fromStdString(vrt::messages::error_string(-1901) + "\n" +
                                                       vrt::messages::recalculate_checksums_question()))
                << c.what << ": " << text.toStdString();
        }
        EXPECT_EQ(checks() - before, c.checks) << c.what;
        if (c.computable && !c.answers.empty() && c.answers[0] == QMessageBox::Yes) {
            EXPECT_TRUE(std::ifstream(dir.file("system")).good()) << c.what;
        }
    }
}

TEST_F(IntegrityAtStart, OthersAreNotOfferedARecomputation)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to take another user's id";
    auto engine = makeEngine();
    checkAnswers("1901");
    BoxAnswerer answerer;
    // A Yes stands ready although no box is expected: should one appear, it is answered rather
    // than left hanging, and both `asked` and the written list give it away.
    answerer.answers = {QMessageBox::Yes};
    int result = 0;
    {
        // Only the check runs under the other id. The engine was made as root before, and the
        // scope ends ahead of the expectations.
        AsOtherUser nobody(65534);
        ASSERT_TRUE(nobody.ok);
        result = engine->checkOrComputeIntegrity();
    }
    EXPECT_EQ(result, 1901);
    EXPECT_TRUE(answerer.asked.empty());
    // The folder is new for this test, so the list can exist only if a recomputation ran in it.
    EXPECT_FALSE(std::ifstream(dir.file("system")).good());
}

// ---- profiles, certificates and keys in root's own fresh home ----

namespace {

bool canRunInFreshHome()
{
    return getuid() == 0 && vrt::test::canIsolate();
}

// Runs `body` as root's GUI session with a home and settings of its own.
void inFreshHome(const std::function<void()> &body)
{
    const int rc = vrt::test::runIsolated({"/root", "/etc/vrt"}, [&] {
        // sudo and pkexec leave these to name the user who called them. Still set, they could make
        // the session look like that user's rather than root's.
        for (const char *name : {"USERHELPER_UID", "PKEXEC_UID", "SUDO_USER"})
            unsetenv(name);
        setenv("USER", "root", 1);
        // The home starts out empty, so the client's folder has to be made before the body stores
        // anything under it.
        mkdir("/root/.vrt", 0700);
        body();
    });
    EXPECT_EQ(rc, 0);
}

SecContainer secOf(const std::string &s)
{
    // The length comes from the string and not from a terminator, which matters for le32() values:
    // le32(7) holds three zero bytes.
    const auto *p = reinterpret_cast<const uint8_t *>(s.data());
    return SecContainer(p, p + s.size());
}

CertMetadata::Record record(int32_t type, const std::string &value)
{
    // The value is stored as raw bytes with no check of its length, so tests can build records of
    // a wrong size on purpose.
    CertMetadata::Record r;
    r.type = type;
    r.value = secOf(value);
    return r;
}

using Storage = std::unique_ptr<CertStorage, void (*)(CertStorage *)>;

Storage userStorage(Executor &engine)
{
    // The context lives for the opening alone; the returned pointer closes the storage when it
    // goes. It may be null, which callers assert before use.
    PContext ctx(&engine);
    return Storage(CertStorage::Open(ctx, CertStorage::CT_USER), CertStorage::Close);
}

// Metadata in slot `slot` of the user's certificate storage.
void putMeta(Executor &engine, int slot, const std::vector<CertMetadata::Record> &records)
{
    Storage storage = userStorage(engine);
    ASSERT_TRUE(storage);
    char name[16];
    // A slot's folder is its number in four hexadecimal digits: slot 10 becomes "/000a". It is
    // made by hand because no certificate was added that would have brought it.
    std::snprintf(name, sizeof name, "/%04x", slot);
    mkdir((storage->baseFolder() + name).c_str(), 0700);
    CertMetadata meta(records);
    PContext ctx(&engine);
    ASSERT_EQ(storage->SetMeta(meta, slot, &ctx), 0);
}

void writeProfiles(const TempDir &dir, const std::string &params, const std::string &accounts)
{
    // Nothing is escaped, so the arguments must be well-formed XML. The tests write this file
    // before they make the engine.
    writeText(dir.file("cfg.xml"),
              "<CONFIG><PARAMETERS>" + params + "</PARAMETERS><ACCOUNTS>" + accounts + "</ACCOUNTS></CONFIG>");
}

std::string account(const std::string &name, const std::string &cert)
{
    // An empty `cert` leaves the CERT element out altogether, which differs from a profile with an
    // empty one.
    return "<ACCOUNT><NAME>" + name + "</NAME><AUTH_TYPE>0</AUTH_TYPE>" +
           (cert.empty() ? std::string() : "<CERT>" + cert + "</CERT>") + "</ACCOUNT>";
}

// The controller with the iButton reader of a test: absent for `absentPolls`
// looks, then present (never, for -1).
class Controller : public QmlExecutor {
public:
    Controller(Executor *engine, int absent) : QmlExecutor(engine, nullptr), absentPolls(absent)
    {
        // Without a pause the wait runs through its thousands of looks at once instead of in real
        // time.
        iButtonPause = std::chrono::microseconds(0);
    }
    int checkiButton() const override
    {
        // With absentPolls 3, looks 1 to 3 return -1 and the fourth returns 0. With -1 the first
        // condition holds for good, so no look succeeds. The count goes up either way.
        ++looks;
        return absentPolls < 0 || looks <= absentPolls ? -1 : 0;
    }
    int absentPolls;
    // Mutable because the overridden method is const.
    mutable int looks = 0;
};

} // namespace

TEST(ProfileKeyStorage, TypeFromTheCertificateSlotsMetadata)
{
    if (!canRunInFreshHome())
        GTEST_SKIP() << "needs root and namespaces of the test's own";
    inFreshHome([] {
        TempDir dir;
        // The certificate text is read as a hexadecimal slot: "00a" is slot 10. "zz" is no number,
        // and slot 6 of "unread" gets no metadata below.
        writeProfiles(dir, "",
                      account("hex", "00a") + account("two", "3") + account("none", "4") + account("nocert", "") +
                          account("text", "zz") + account("short", "5") + account("unread", "6"));
        RecordingEngine engine(guitest::quickOptions(dir, Executor::kNoWorker));
        putMeta(engine, 10, {record(2, le32(7))});
        // Type 2 carries the storage type. The expected 4 shows that the last record of the right
        // size wins over the earlier 1, and that the two-byte "xx" after it is passed over.
        putMeta(engine, 3, {record(2, le32(1)), record(1, "dev"), record(2, le32(4)), record(2, "xx")});
        putMeta(engine, 4, {record(1, "dev"), record(0, le32(2))});
        // Three and five bytes: neither is the size of an integer, so no type is found, even
        // though the second one begins with a valid 7.
        putMeta(engine, 5, {record(2, "abc"), record(2, le32(7) + "x")});

        // Added once the metadata is in place, so only what the lookups log is captured.
        auto capture = std::make_shared<vrt::test::CaptureTarget>("key-storage-type");
        vrt::log::add_target(capture);
        QmlExecutor controller(&engine, nullptr);
        // Whatever cannot be resolved gives 0: no certificate, an unreadable slot number, no
        // usable record, an unknown profile or an empty name.
        const std::vector<std::pair<std::string, int>> cases = {
            {"hex", 7}, {"two", 4}, {"none", 0}, {"nocert", 0}, {"text", 0},
            {"short", 0}, {"unread", 0}, {"missing", 0}, {"", 0},
        };
        for (const auto &[name, type] : cases)
            EXPECT_EQ(controller.getProfileKeyStorageType(name), type) << name;
        vrt::log::drop_targets();
        bool logged = false;
        for (const auto &r : capture->records())
            logged = logged || r.text.find("Cannot convert certificate index from string to int: ") == 0;
        EXPECT_TRUE(logged);
    });
}

TEST(ProfileKeyStorage, IButtonGateOfTheConnectCommands)
{
    if (!canRunInFreshHome())
        GTEST_SKIP() << "needs root and namespaces of the test's own";
    inFreshHome([] {
        TempDir dir;
        // The default profile is the iButton one, so that connecting without a name meets the same
        // gate.
        writeProfiles(dir, "<DEF_ACCOUNT>ibutton</DEF_ACCOUNT>", account("ibutton", "0") + account("folder", "1"));
        RecordingEngine engine(guitest::quickOptions(dir, Executor::kNoWorker));
        // Storage type 7 is what brings the gate up; slot 1 with type 1 is the counterpart that
        // must pass without it.
        putMeta(engine, 0, {record(2, le32(7))});
        putMeta(engine, 1, {record(2, le32(1))});

        // Never presented: nothing is handed over, the store flags stay.
        {
            Controller controller(&engine, -1);
            QSignalSpy shown(&controller, &QmlExecutor::showIButtonRequest);
            QSignalSpy closed(&controller, &QmlExecutor::closeIButtonRequest);
            controller.setStorePassword(true);
            controller.connectWithProfile(QStringLiteral("ibutton"), QStringLiteral("pw"));
            EXPECT_EQ(engine.storedProfileName(), "");
            EXPECT_TRUE(controller.storePassword());
            // The wait is bounded: after 10001 looks without an identifier the connect is given
            // up, with the request shown once.
            EXPECT_EQ(controller.looks, 10001);
            ASSERT_EQ(shown.count(), 1);
            EXPECT_EQ(shown.at(0).at(0).toString(),
                      QStringLiteral("Touch identificator and hold it until a connection is established"));
            EXPECT_EQ(closed.count(), 0);
            // The refusal is reported by the return value here, and again no profile reaches the
            // engine.
            EXPECT_FALSE(controller.connectWithDefaultProfile());
            EXPECT_EQ(engine.storedProfileName(), "");
        }
        // The reader's stub of the library: never an identifier.
        {
            QmlExecutor controller(&engine, nullptr);
            EXPECT_EQ(static_cast<iButtonUi &>(controller).checkiButton(), -1);
        }
        // Presented while waiting: the connect goes on, its flags then clear.
        {
            // The fourth look finds the identifier, while the controller is already waiting.
            Controller controller(&engine, 3);
            QSignalSpy closed(&controller, &QmlExecutor::closeIButtonRequest);
            controller.setStorePassword(true);
            controller.connectWithProfile(QStringLiteral("ibutton"), QStringLiteral("pw"), QStringLiteral("12"));
            EXPECT_EQ(engine.storedProfileName(), "ibutton");
            // Sizes are compared, not contents: "pw" and "12" are two characters each.
            EXPECT_EQ(engine.storedPasswordSize(), 2u);
            EXPECT_EQ(engine.storedPinSize(), 2u);
            EXPECT_FALSE(controller.storePassword());
            EXPECT_EQ(closed.count(), 0);
            // The same engine serves the next block, so the credentials of this one are cleared
            // first.
            engine.clearTestConnectionCredentials();
        }
        // Another storage: no iButton asked for.
        {
            // The identifier would never turn up, so a gate asked by mistake would show in `looks`
            // and stop the profile from being handed over.
            Controller controller(&engine, -1);
            controller.connectWithProfile(QStringLiteral("folder"));
            EXPECT_EQ(controller.looks, 0);
            EXPECT_EQ(engine.storedProfileName(), "folder");
        }
    });
}

TEST(KeyProtocolGuess, ByTheLengthOfTheStoredKey)
{
    TempDir dir;
    TempDir keys;
    RecordingEngine engine(guitest::quickOptions(dir, Executor::kNoWorker));
    PContext ctx(&engine);
    std::unique_ptr<KeyStorage, void (*)(KeyStorage *)> storage(
        KeyStorage::Open(ctx, keys.path(), "", DEVICE_PATH), KeyStorage::Close);
    ASSERT_TRUE(storage);
    // 904 and 905 bytes lie on either side of the border: up to the first the guess is V3PROTO,
    // from the second V4PROTO. The content plays no part in what is expected.
    SecContainer olderKey = secOf(std::string(904, 'o'));
    SecContainer newerKey = secOf(std::string(905, 'n'));
    const int older = storage->Add(olderKey);
    const int newer = storage->Add(newerKey);
    ASSERT_GE(older, 0);
    ASSERT_GE(newer, 0);
    // Closed before the controller opens the same folder by its path.
    storage.reset();

    QmlExecutor controller(&engine, nullptr);
    const QByteArray path = QByteArray::fromStdString(keys.path());
    EXPECT_EQ(controller.guessProtocolVersionForKey(path, DEVICE_PATH, QString(), older), QmlExecutor::V3PROTO);
    EXPECT_EQ(controller.guessProtocolVersionForKey(path, DEVICE_PATH, QString(), newer), QmlExecutor::V4PROTO);
    // No key was stored under index 40, and the folder below does not exist: both give -1 instead
    // of a guess.
    EXPECT_EQ(controller.guessProtocolVersionForKey(path, DEVICE_PATH, QString(), 40), -1);
    EXPECT_EQ(controller.guessProtocolVersionForKey(QByteArray::fromStdString(keys.file("none")), DEVICE_PATH,
                                                    QString(), older),
              -1);
}

// ---- expiry warnings ----

namespace {

// Noon of the local day `days` from today, in the form openssl takes (UTC).
std::string localNoon(int days)
{
    // Noon keeps clear of midnight, so the end falls on the intended local day whatever the hour
    // of the run. At UTC+3 it is written as 090000Z.
    const QDateTime t(QDate::currentDate().addDays(days), QTime(12, 0), Qt::LocalTime);
    return t.toUTC().toString(QStringLiteral("yyyyMMddHHmmss")).toStdString() + "Z";
}

std::string lastSecondToday()
{
    // Today's last moment has not yet passed during a run, so the key counts as valid with 0 days
    // left.
    const QDateTime t(QDate::currentDate(), QTime(23, 59, 59), Qt::LocalTime);
    return t.toUTC().toString(QStringLiteral("yyyyMMddHHmmss")).toStdString() + "Z";
}

std::string hexOf(const std::string &text)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The unsigned type keeps the shift from giving a negative index for bytes above 127. The
    // character '2' becomes "32".
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A private key usage period that only ends, at `end`.
std::string keyPeriodEnding(const std::string &end)
{
    // The DER lengths are fixed: 0x0f is 15 bytes of time and 0x11 is those plus their two-byte
    // header. `end` must therefore be exactly 15 characters, as yyyyMMddHHmmss with a Z is.
    return "2.5.29.16 = DER:3011810f" + hexOf(end) + "\n";
}

struct ExpiryCert {
    // Serves as subject, file name and extension section in one, so it must be unique and fit all
    // three.
    const char *name;
    int certDays;        // validity ends at noon of that day
    std::string keyEnd;  // end of the key's usage period
};

// The certificates, issued by one CA, as DER files named after them.
bool makeCertificates(const std::string &dirPath, const std::vector<ExpiryCert> &certs)
{
    vrt::test::PkiMaker m{dirPath};
    std::string sections;
    // Each certificate needs an extension section of its own because the end of the key's period
    // differs between them.
    for (const auto &c : certs)
        sections += std::string("[v3_") + c.name + "]\nbasicConstraints = CA:FALSE\n" + keyPeriodEnding(c.keyEnd);
    vrt::test::writeTextFile(m.f("ca.cnf"),
                             "[ca]\ndefault_ca = CA_default\n"
                             "[CA_default]\ndatabase = " + dirPath + "/index.txt\nnew_certs_dir = " + dirPath +
                                 "\nserial = " + dirPath + "/serial\ndefault_md = default\npolicy = pol\n"
                                 "unique_subject = no\n[pol]\ncommonName = optional\n"
                                 "[req]\ndistinguished_name = dn\n[dn]\n"
                                 "[v3_root]\nbasicConstraints = critical,CA:TRUE\n"
                                 "keyUsage = critical,keyCertSign,cRLSign\n" + sections);
    vrt::test::writeTextFile(m.f("index.txt"), "");
    m.key("ca");
    // One key pair serves all the certificates; only their dates tell them apart.
    m.key("user");
    m.selfSigned("ca", "ca", "Expiry CA");
    int serial = 0x30;
    // Validity starts 60 days back, so even the certificate that ended yesterday had a proper
    // period.
    for (const auto &c : certs)
        m.issuedDated(c.name, "user", c.name, std::string("v3_") + c.name, "ca", "ca", std::to_string(serial++),
                      localNoon(-60), localNoon(c.certDays));
    return m.ok;
}

} // namespace

TEST(ExpiryWarnings, TrayMessagesByCertificateAndKey)
{
    if (!canRunInFreshHome())
        GTEST_SKIP() << "needs root and namespaces of the test's own";
    if (!vrt::test::opensslHasGost())
        GTEST_SKIP() << "openssl without GOST";
    TempDir pki;
    // Each entry sits at a limit: 14 days is warned of by default and 15 is not, and a certificate
    // that has run out can still have a key about to. The dates of 100 days keep the other half of
    // a pair quiet.
    const std::vector<ExpiryCert> certs = {
        {"Expired", -1, localNoon(3)},
        {"In14", 14, localNoon(100)},
        {"In15", 15, localNoon(100)},
        {"KeyToday", 100, lastSecondToday()},
        {"KeyGone", 100, localNoon(-1)},
    };
    ASSERT_TRUE(makeCertificates(pki.path(), certs));

    inFreshHome([&] {
        TempDir dir;
        RecordingEngine engine(guitest::quickOptions(dir, Executor::kNoWorker));
        QmlExecutor controller(&engine, nullptr);
        QSignalSpy tray(&controller, &QmlExecutor::showTrayMessage);

        // No certificates: nothing to say.
        controller.checkCertKeysOnStart();
        EXPECT_EQ(tray.count(), 0);

        {
            // The block closes the storage before the controller reads it.
            Storage storage = userStorage(engine);
            ASSERT_TRUE(storage);
            PContext ctx(&engine);
            for (const auto &c : certs) {
                const vrt::test::Bytes der = vrt::test::readFile(pki.file(std::string(c.name) + ".der"));
                const SecContainer bytes(der.data(), der.data() + der.size());
                ASSERT_GE(storage->Add(bytes, &ctx), 0) << c.name;
            }
        }
        controller.checkCertKeysOnStart();
        // The storage lists its slots in the folder's order.
        std::vector<std::tuple<QString, QString, int>> got;
        // Title, text and the kind of message: 2 for the warnings, 3 for the key that has already
        // run out.
        for (const auto &args : tray)
            got.emplace_back(args.at(0).toString(), args.at(1).toString(), args.at(2).toInt());
        std::sort(got.begin(), got.end());
        std::vector<std::tuple<QString, QString, int>> expected = {
            {"", "Certificate \"Expired\" has been expired.", 2},
            {"", "During the next \"3\" day(s) private key for certificate \"Expired\" will expire. Connection to "
                 "RAS will be unavailable.",
             2},
            {"", "Certificate \"In14\" expires in 14 day(s).", 2},
            {"", "During the next \"0\" day(s) private key for certificate \"KeyToday\" will expire. Connection to "
                 "RAS will be unavailable.",
             2},
            {"", "Private key for certificate \"KeyGone\" has been expired. Connection to RAS is unavailable. "
                 "Contact your system administrator.",
             3},
        };
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected);

        // Thresholds from the general settings.
        writeText("/etc/vrt/settings-general.json",
                  "{\"cert_warning_expiration_days\": 15, \"keys_warning_expiration_days\": 2}");
        // Drops the first run's messages, so only those under the new thresholds are compared.
        tray.clear();
        // The same controller is asked again, so the thresholds must be read at each check and not
        // kept from its construction.
        controller.checkCertKeysOnStart();
        std::vector<QString> texts;
        for (const auto &args : tray)
            texts.push_back(args.at(1).toString());
        std::sort(texts.begin(), texts.end());
        // With 15 days for certificates "In15" joins the list. With 2 days for keys the warning
        // for the key of "Expired", which has 3 left, drops out.
        std::vector<QString> wanted = {
                             "Certificate \"Expired\" has been expired.",
                             "Certificate \"In14\" expires in 14 day(s).",
                             "Certificate \"In15\" expires in 15 day(s).",
                             "During the next \"0\" day(s) private key for certificate \"KeyToday\" will expire. "
                             "Connection to RAS will be unavailable.",
                             "Private key for certificate \"KeyGone\" has been expired. Connection to RAS is "
                             "unavailable. Contact your system administrator.",
                         };
        std::sort(wanted.begin(), wanted.end());
        EXPECT_EQ(texts, wanted);
    });
}

} // namespace startup_checks_test
