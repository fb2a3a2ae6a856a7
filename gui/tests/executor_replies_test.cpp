// The GUI engine's reactions to what its channels receive: the VPN service's
// notifications and connect-time questions, and the TLS service's questions
// and answers, each sent by a scripted peer over the real sockets.
#include "Executor.h"
#include "QmlExecutor.h"

#include "datagram_peer.h"
#include "executor_test_util.h"
#include "test_util.h"

#include "hui/codes.h"
#include "ipc/name_owner.h"
#include "messages/catalogue.h"
#include "messages/formatted.h"
#include "settings/proxy_settings.h"

#include <QJSValue>
#include <QObject>
#include <QQmlEngine>
#include <QVariant>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <semaphore.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace executor_replies_test {

using UserInterface::HUI;
using vrt::test::DatagramPeer;
using namespace executor_test;

namespace {

// The engine with the connect command held until the test lets it go: the
// questions of a pending connect arrive meanwhile.
class Engine : public Executor {
public:
    // When this body runs, the members below are initialised and virtual calls reach the overrides
    // of this class, so the TLS channel can be opened here.
    explicit Engine(Options o) : Executor(o) { listenToTls(); }
    ~Engine() override
    {
        // The order matters: a held connect loops in runCommand() until release is set, so the
        // worker could not end before that. The threads are stopped here and not left to the base
        // destructor, because the overrides and members they use are gone by then.
        release = true;
        stopProcThread();
        stopClients();
    }

    // Atomic because the destructor sets it on the test's thread while runCommand() polls it on
    // the worker's.
    std::atomic<bool> release{false};
    // Guards the two lists below: the hooks append to them and the test reads them, possibly on
    // different threads.
    std::mutex seenLock;
    std::vector<std::pair<QString, int>> keyUpdates;
    std::vector<std::pair<QString, int>> entropyUpdates;

    using HUI::commandClient;
    using HUI::username;
    using Executor::handleFrame;
    using Executor::questionsPending;
    bool serverAccepted() const { return acceptServer.load(); }
    bool serverRefused() const { return refuseServer.load(); }
    int passwordAnswerNow() const { return passwordAnswer.load(); }
    int entropyAnswerNow() const { return entropyAnswer.load(); }
    // In these tests -1 is the value before any PIN question, 2 follows an entered PIN and 4 a
    // rejected one.
    int pinAnswerNow() const { return pinAnswer.load(); }
    bool savePinNow() const { return savePin.load(); }
    std::string pendingPinText() const
    {
        // Takes a reference of its own, so the password object stays alive while it is read even
        // if another thread swaps in a new one.
        auto pinNow = std::atomic_load(&pendingPin);
        if (!pinNow)
            return "<none>";
        // The text is built from pointer and size, so it does not depend on a closing NUL in the
        // container.
        VrtSecContainer plain;
        pinNow->getPasswdContainer(plain);
        return std::string(reinterpret_cast<const char *>(plain.data()), plain.size());
    }
    void setPendingPassword(const std::string &text)
    {
        // The new object is filled before the atomic store publishes it: a reader on another
        // thread finds either the old password or the complete new one.
        auto fresh = std::make_shared<VrtPasswd>();
        fresh->assign(reinterpret_cast<const uint8_t *>(text.data()), text.size());
        std::atomic_store(&pendingPassword, fresh);
    }
    void setSavePassword(bool save) { savePassword = save; }

protected:
    int runCommand(int number, ParameterBag &bag) override
    {
        // Command 1 is the connect. It is held here in 5 ms steps, which keeps the engine in its
        // connecting state without a real tunnel; other commands run as in the engine itself.
        if (number == 1) {
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return 0;
        }
        return Executor::runCommand(number, bag);
    }
    // Plays the user who enters a new key password when the update is accepted. The password is
    // stored before the answer is set to 1, so whoever waits for the answer finds the password
    // ready. The TLS test below expects this "fresh-pw" in the reply.
    void keyPasswordUpdateRequested(const QString &name, int index) override
    {
        std::lock_guard<std::mutex> lock(seenLock);
        keyUpdates.emplace_back(name, index);
        setPendingPassword("fresh-pw");
        passwordAnswer = 1;
    }
    // The entropy update has no text to hand over, so noting the call and setting the answer is
    // enough.
    void keyEntropyUpdateRequested(const QString &name, int index) override
    {
        std::lock_guard<std::mutex> lock(seenLock);
        entropyUpdates.emplace_back(name, index);
        entropyAnswer = 1;
    }
};

// Every notification the window gets, in order, on the GUI thread: the
// signal's name and its arguments.
struct Notification {
    std::string name;
    QVariantList args;
    // Arguments compare by value. A literal put in a QVariantList becomes a QString, so the
    // expected {"done", 0} equals the text and number that a signal brought.
    bool operator==(const Notification &o) const { return name == o.name && args == o.args; }
};

// Lets gtest print a mismatch in readable form. Each argument is followed by a comma, so a success
// text prints as changeConnectMessage(done,0,).
std::ostream &operator<<(std::ostream &out, const Notification &n)
{
    out << n.name << "(";
    for (const auto &a : n.args)
        out << a.toString().toStdString() << ",";
    return out << ")";
}

// Stands in for the GUI window: it records the engine's signals and gives the user's replies. It
// lives on the test's thread, so a signal emitted on another thread is queued and arrives only
// while the test handles events. That is why the tests spin instead of sleeping, and why seen
// needs no lock.
struct Window : QObject {
    std::vector<Notification> seen;
    // What the window answers, set per case.
    std::function<void(Executor &, const Notification &)> answer = [](Executor &, const Notification &) {};

    void watch(Executor &e)
    {
        // Recording comes first and the scripted reply follows within the same delivery, so a
        // question is already answered when the next signal is handled. The engine is held by
        // reference and must outlive the connections' use.
        auto note = [this, &e](const char *name, QVariantList args) {
            seen.push_back({name, args});
            answer(e, seen.back());
        };
        connect(&e, &Executor::changeConnectMessage, this,
                [=](QString t, int c) { note("changeConnectMessage", {t, c}); });
        connect(&e, &Executor::updateIcBlockStatus, this, [=](int s) { note("updateIcBlockStatus", {s}); });
        connect(&e, &Executor::crlLoadingComplete, this, [=] { note("crlLoadingComplete", {}); });
        connect(&e, &Executor::changeConnectingAddress, this,
                [=](QString a) { note("changeConnectingAddress", {a}); });
        connect(&e, &Executor::requirePin, this, [=](QString s) { note("requirePin", {s}); });
        // Only the key's name and the number of tries are kept; the other three arguments are left
        // out of the comparison.
        connect(&e, &Executor::requireKeyPassword, this,
                [=](QString, QString, bool, QString name, int tries) { note("requireKeyPassword", {name, tries}); });
        connect(&e, &Executor::showMessage, this, [=](QString t, int l) { note("showMessage", {t, l}); });
        connect(&e, &Executor::askYesNoShow, this, [=](QString q, bool s) { note("askYesNoShow", {q, s}); });
        connect(&e, &Executor::requireTlsUserCert, this, [=](QString r) { note("requireTlsUserCert", {r}); });
        connect(&e, &Executor::tlsCommandStatusNotify, this,
                [=](QString t, int c) { note("tlsCommandStatusNotify", {t, c}); });
        connect(&e, &Executor::tlsResourceDownloadNotify, this, [=] { note("tlsResourceDownloadNotify", {}); });
        connect(&e, &Executor::askProxyCredentials, this, [=](bool d) { note("askProxyCredentials", {d}); });
        connect(&e, &Executor::askUserToAcceptConfigUpdate, this,
                [=] { note("askUserToAcceptConfigUpdate", {}); });
        connect(&e, &Executor::askUserToAcceptConfigUpdateTimeout, this,
                [=] { note("askUserToAcceptConfigUpdateTimeout", {}); });
        connect(&e, &Executor::listOfResourcesAsRecognizedByService, this,
                [=](QString d) { note("listOfResourcesAsRecognizedByService", {d}); });
    }
    // Every notification until the marker status text has come and no
    // question waits to be asked, the marker taken off: questions are
    // asked on a thread of their own, after or beside the marker.
    std::vector<Notification> settled(const QString &marker, const Executor &engine,
                                      bool (Executor::*pending)() const)
    {
        // The marker can come over either channel, and each reports it through its own signal.
        // Text and code must both match, so an ordinary success text such as "done" does not end
        // the wait.
        const Notification end{"changeConnectMessage", {marker, 0}};
        const Notification tlsEnd{"tlsCommandStatusNotify", {marker, REPLY_TLS_SUCCESS}};
        const auto hasMarker = [&] { return std::find(seen.begin(), seen.end(), end) != seen.end() ||
                                            std::find(seen.begin(), seen.end(), tlsEnd) != seen.end(); };
        // Both conditions are needed. The marker alone could overtake a question that is still
        // being asked on its own thread, and an empty question queue alone could mean that the
        // frame has not been read yet.
        if (!spinUntil([&] { return hasMarker() && !(engine.*pending)(); }))
            ADD_FAILURE() << "the marker did not arrive or a question still waits";
        // One more pass delivers signals that the question's thread queued just before it
        // finished.
        QCoreApplication::processEvents();
        std::vector<Notification> got;
        for (const auto &n : seen)
            if (!(n == end) && !(n == tlsEnd))
                got.push_back(n);
        // Cleared so that the next case starts with an empty record.
        seen.clear();
        return got;
    }
};

using N = std::vector<Notification>;

// Adds the closing NUL that a C string has on the wire: nul("done") is 5 bytes. The tests send
// texts with and without it.
std::string nul(const std::string &text)
{
    return text + std::string(1, '\0');
}

// Runs the engine against scripted peers for the VPN, configuration and TLS services. A test sends
// a frame as one of them, lets Window answer, then compares the signals seen and the frames sent
// back.
class RepliesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static int counter = 0;
        // Process id and counter make the names unique among tests and among test processes
        // running at once. The third test of process 4120 gets the tag "4120_2" and the semaphore
        // "/vrt_gui_sem_r4120_2".
        const std::string tag = std::to_string(getpid()) + "_" + std::to_string(counter++);
        semaphore = "/vrt_gui_sem_r" + tag;
        tlsOwn = "/tmp/vrt_gui_tls_" + tag;
        // Scripted before the engine exists, so that a request for statistics finds an answer from
        // the start.
        service.script(COMMAND_STATS_TYPE, {{REPLY_FINISH_TYPE, le32(0)}});
        engine = std::make_unique<Engine>(options());
        // Connected before any test sends a frame, since a signal emitted with nobody connected is
        // lost.
        window.watch(*engine);
    }
    void TearDown() override
    {
        // The engine goes first, while the window and the peers it talks to still exist. This also
        // runs after a SetUp that skipped, where the pointer is still null and reset() does
        // nothing.
        engine.reset();
        sem_unlink(semaphore.c_str());
    }

    Executor::Options options()
    {
        Executor::Options o =
            scriptedOptions(service.name(), configService.name(), tlsService->name(), semaphore, dir);
        o.tlsOwn = tlsOwn;
        // No worker thread runs until pendingConnect() starts one, so a test that needs no connect
        // has no command running beside it.
        o.flags = Executor::kNoWorker;
        return o;
    }

    // A VPN service frame, then a marker: the notifications between them.
    std::vector<Notification> fromService(int code, const std::string &payload)
    {
        // Both frames go from one socket to the same path and are read in order. The marker's
        // arrival therefore proves that the first frame was dealt with, which is how a case can
        // show that a frame caused no notification at all.
        EXPECT_TRUE(service.send(engine->commandClient->ownPath(), code, payload));
        EXPECT_TRUE(service.send(engine->commandClient->ownPath(), REPLY_SUCCESS_TYPE, "marker"));
        return window.settled("marker", *engine, &Engine::questionsPending);
    }
    std::vector<Notification> fromTls(int code, const std::string &payload)
    {
        EXPECT_TRUE(tlsService->send(tlsOwn, code, payload));
        // The TLS marker comes back through tlsCommandStatusNotify, the second form of marker that
        // settled() accepts.
        EXPECT_TRUE(tlsService->send(tlsOwn, REPLY_TLS_SUCCESS, "marker"));
        return window.settled("marker", *engine, &Engine::questionsPending);
    }
    // The frames the TLS service got from `from` on, up to now.
    std::vector<vrt::test::PeerFrame> tlsFramesSince(size_t from)
    {
        // The start is limited to the number of frames: with from at 5 and only 3 frames received,
        // the range begins at the end and the result is empty.
        const auto all = tlsService->frames();
        return std::vector<vrt::test::PeerFrame>(all.begin() + static_cast<long>(std::min(from, all.size())),
                                                 all.end());
    }
    // Starts a connect that stays pending until the engine goes.
    void pendingConnect()
    {
        // The worker takes the connect and stays in Engine::runCommand(). The wait for the
        // connecting state matters because the VPN service's questions are ignored while no
        // connect of the engine's own is pending.
        engine->startProcThread();
        engine->ExecuteConnect("office", "", "", false, false, -1);
        ASSERT_TRUE(spinUntil([&] { return engine->connectionState() == Enums::STATE_CONNECTING; }));
    }

    vrt::test::TempDir dir;
    DatagramPeer service;
    DatagramPeer configService;
    // Held by pointer, unlike the other two peers, because a test below closes it and later makes
    // a new one under the same name.
    std::unique_ptr<DatagramPeer> tlsService = std::make_unique<DatagramPeer>();
    std::string semaphore;
    std::string tlsOwn;
    std::unique_ptr<Engine> engine;
    Window window;
};

} // namespace

// ---- the VPN service's notifications ----

TEST_F(RepliesTest, NotificationsBecomeTheWindowsSignals)
{
    const auto message = [](const QString &text, int code) { return Notification{"changeConnectMessage", {text, code}}; };
    const QString crlUpdated = QString::fromStdString(vrt::messages::crl_updated());
    struct Case {
        int code;
        std::string payload;
        // An empty list says that the frame must leave the window untouched; fromService() then
        // returns nothing but the removed marker's absence.
        N expected;
    } cases[] = {
        {REPLY_ERROR_TYPE, nul("failed"), {message("failed", -1)}},
        {REPLY_SUCCESS_TYPE, nul("done"), {message("done", 0)}},
        {REPLY_WARNING_TYPE, "careful", {message("careful", 1)}},
        {REPLY_INFO_TYPE, nul("not shown"), {{"updateIcBlockStatus", {6}}}},
        {REPLY_CONNECTION_INFO_TYPE, nul("route added"), {message("route added", 9)}},
        {REPLY_CONNECTION_INFO_TYPE, "", {}},
        {REPLY_UPDATE_CRLS_SUCCESS, "", {{"crlLoadingComplete", {}}, message(crlUpdated, 21)}},
        {REPLY_UPDATE_CRLS_FAILURE, nul("http://cdp.example/ca.crl"),
         {{"crlLoadingComplete", {}}, message("Failed to update one or more CRLs", 22)}},
        {REPLY_ADD_CRL_SUCCESS, "", {message("CRL successfully added", 54)}},
        {REPLY_ADD_CRL_ERROR, "", {message("Failed to import CRL", 55)}},
        {REPLY_DELETE_CRL_SUCCESS, "", {message("CRL successfully deleted", 56)}},
        {REPLY_DELETE_CRL_ERROR, "", {message("Failed to delete CRL", 57)}},
        // Ignored: lock and unlock, certificate results, integrity finish.
        {REPLY_USER_ACTION_LOCK_TYPE, "", {}},
        {REPLY_USER_ACTION_UNLOCK_TYPE, "", {}},
        {REPLY_DEL_ROOT_CERT_SUCCESS, nul("text or none"), {}},
        {REPLY_ADD_ROOT_CERT_ERROR, "", {}},
        {REPLY_DEL_AS_CERT_SUCCESS, "", {}},
        {REPLY_FINISH_CHECK_CHECKSUMS, le32(0), {}},
        // The TLS service's codes mean nothing on the VPN service's channel.
        {REPLY_GET_RESOURCES_LIST_RESULT, nul("Tunnel\\t.example:22"), {}},
        {REPLY_NEED_KEY_PASSWORD, nul("container"), {}},
        // Short frames are dropped unread.
        {REPLY_FINISH_TYPE, "ab", {}},
    };
    // The cases share one engine and run in order, so each also shows that the frames before it
    // left nothing behind that changes its result.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(fromService(c.code, c.payload), c.expected);
    }
}

TEST_F(RepliesTest, AccessServerAddressIsShownOncePerConnect)
{
    // The first frame gives the status and the address, a repeated one the status alone.
    const N once = {{"updateIcBlockStatus", {6}}, {"changeConnectingAddress", {"198.51.100.7"}}};
    const N again = {{"updateIcBlockStatus", {6}}};
    EXPECT_EQ(fromService(REPLY_CONNECTING_ACCESS_SERVER, nul("198.51.100.7")), once);
    // The same address again, now without the closing NUL, is still not announced a second time.
    EXPECT_EQ(fromService(REPLY_CONNECTING_ACCESS_SERVER, "198.51.100.7"), again);
    // The next connect announces it anew.
    engine->ExecuteConnect("office", "", "", false, false, -1);
    // No worker has been started in this test, so asking for the connect is enough to have the
    // address announced again.
    EXPECT_EQ(fromService(REPLY_CONNECTING_ACCESS_SERVER, nul("198.51.100.7")), once);
}

// ---- the VPN service's questions ----

TEST_F(RepliesTest, QuestionsWithoutOwnConnectAreIgnored)
{
    // No pendingConnect() here: the same codes that open questions in the next tests must do
    // nothing.
    for (int code : {REPLY_NEED_USER_ACT_TYPE, REPLY_NEED_AS_CERT_ACT_TYPE, REPLY_NEED_KEYPASS_UPD_ACT_TYPE,
                     REPLY_NEED_KEYENTROPY_UPD_ACT_TYPE, REPLY_INCORRECT_STORAGEPIN_ACT_TYPE}) {
        SCOPED_TRACE(code);
        EXPECT_TRUE(fromService(code, nul("office")).empty());
    }
    // Ignoring is not refusing: neither flag is set and the PIN answer keeps its starting value of
    // -1.
    EXPECT_FALSE(engine->serverAccepted());
    EXPECT_FALSE(engine->serverRefused());
    EXPECT_EQ(engine->pinAnswerNow(), -1);
}

TEST_F(RepliesTest, ServerAcceptanceAndKeyUpdateQuestions)
{
    pendingConnect();
    const QString profile = "office";
    // The expected texts are taken from the message catalogue, so a change of wording there does
    // not break the test.
    const QString passwordQuestion = QString::fromStdString(vrt::messages::update_key_password_now_question("office"));
    const QString entropyQuestion = QString::fromStdString(vrt::messages::update_key_entropy_now_question("office"));
    const QString notUpdated = QString::fromStdString(vrt::messages::key_password_not_updated());
    const QString entropyNotUpdated = QString::fromStdString(vrt::messages::key_entropy_not_updated());
    struct Case {
        const char *what;
        int code;
        bool accept;
        std::vector<Notification> expected;
    } cases[] = {
        {"server accepted", REPLY_NEED_USER_ACT_TYPE, true, {{"changeConnectMessage", {profile, 16}}}},
        {"server refused", REPLY_NEED_AS_CERT_ACT_TYPE, false, {{"changeConnectMessage", {profile, 19}}}},
        {"key password update accepted", REPLY_NEED_KEYPASS_UPD_ACT_TYPE, true,
         {{"changeConnectMessage", {passwordQuestion, 20}}}},
        {"key password update refused", REPLY_NEED_KEYPASS_UPD_ACT_TYPE, false,
         {{"changeConnectMessage", {passwordQuestion, 20}}, {"showMessage", {notUpdated, 4}}}},
        {"entropy update accepted", REPLY_NEED_KEYENTROPY_UPD_ACT_TYPE, true,
         {{"changeConnectMessage", {entropyQuestion, 65}}}},
        {"entropy update refused", REPLY_NEED_KEYENTROPY_UPD_ACT_TYPE, false,
         {{"changeConnectMessage", {entropyQuestion, 65}}, {"showMessage", {entropyNotUpdated, 4}}}},
    };
    // One engine and one pending connect serve every case, so a later answer has to replace the
    // earlier one: after "server accepted" the next case expects accepted to be false and refused
    // to be true.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The window accepts, or only closes the question (a refusal).
        window.answer = [&](Executor &e, const Notification &n) {
            // Acceptance is recorded before the wait is ended below. The other way round, the
            // question could be taken as refused. The code test leaves out the marker, whose code
            // is 0.
            if (n.name == "changeConnectMessage" && n.args[1].toInt() != 0 && c.accept)
                e.setConnectionAccepted(true);
            // This covers showMessage too. A refused update goes on to show a "not updated"
            // message, and that box also holds the question's thread until it is closed, so
            // settled() would otherwise wait in vain.
            if (n.name != "changeConnectMessage" || n.args[1].toInt() != 0)
                e.resetWaitUserAction();
        };
        EXPECT_EQ(fromService(c.code, nul("office")), c.expected);
        // The two server questions share one pair of flags, while the password and entropy updates
        // each have an answer of their own.
        switch (c.code) {
        case REPLY_NEED_USER_ACT_TYPE:
        case REPLY_NEED_AS_CERT_ACT_TYPE:
            EXPECT_EQ(engine->serverAccepted(), c.accept);
            EXPECT_EQ(engine->serverRefused(), !c.accept);
            break;
        case REPLY_NEED_KEYPASS_UPD_ACT_TYPE:
            // The 1 comes from the keyPasswordUpdateRequested() override, which runs only after
            // acceptance; a refusal leaves 0.
            EXPECT_EQ(engine->passwordAnswerNow(), c.accept ? 1 : 0);
            break;
        default:
            EXPECT_EQ(engine->entropyAnswerNow(), c.accept ? 1 : 0);
            break;
        }
    }
    std::lock_guard<std::mutex> lock(engine->seenLock);
    // Each kind was asked twice but accepted once, so each hook ran once. The index is -1 because
    // the VPN service's frame carries a name and no index, unlike the TLS frames below.
    EXPECT_EQ(engine->keyUpdates, (std::vector<std::pair<QString, int>>{{"office", -1}}));
    EXPECT_EQ(engine->entropyUpdates, (std::vector<std::pair<QString, int>>{{"office", -1}}));
}

TEST_F(RepliesTest, StoragePinQuestionOfThePendingConnect)
{
    pendingConnect();
    // The store choice is made before the question, as its value is taken over together with the
    // entered PIN and checked below through savePinNow().
    engine->setStorePin(true);
    window.answer = [](Executor &e, const Notification &n) {
        if (n.name == "requirePin")
            e.setProfilePassword("4321");
    };
    EXPECT_EQ(fromService(REPLY_INCORRECT_STORAGEPIN_ACT_TYPE, nul("Token A")),
              (std::vector<Notification>{{"requirePin", {"Token A"}}}));
    // An entered PIN leaves three things behind: the answer 2, the text itself and the store
    // choice.
    EXPECT_EQ(engine->pinAnswerNow(), 2);
    EXPECT_EQ(engine->pendingPinText(), "4321");
    EXPECT_TRUE(engine->savePinNow());

    window.answer = [](Executor &e, const Notification &n) {
        if (n.name == "requirePin")
            e.rejectPassword();
    };
    EXPECT_EQ(fromService(REPLY_INCORRECT_STORAGEPIN_ACT_TYPE, nul("Token A")).size(), 1u);
    // The rejection gives 4 and also clears the store choice, although setStorePin(true) was never
    // taken back.
    EXPECT_EQ(engine->pinAnswerNow(), 4);
    EXPECT_FALSE(engine->savePinNow());
}

// ---- the TLS service's channel ----

TEST_F(RepliesTest, TlsQuestionsAndTheirAnswers)
{
    // These choices show up as the last byte of the answers: the key password reply ends with 1
    // and the storage PIN reply with 0.
    engine->setStorePassword(true);
    engine->setStorePin(false);
    engine->setSavePassword(true);
    const QString passwordQuestion = QString::fromStdString(vrt::messages::update_key_password_now_question("kc"));
    const QString entropyQuestion = QString::fromStdString(vrt::messages::update_key_entropy_now_question("kc"));
    // The index follows the name directly, with no NUL between them. A payload of just "kc" has no
    // room for an index, which is what the short-frame case at the end of the table uses.
    const std::string nameIndex = "kc" + le32(7);
    struct Case {
        const char *what;
        int code;
        std::string payload;
        // Null where the case needs no reply from the user.
        std::function<void(Executor &, const Notification &)> answer;
        std::vector<Notification> expected;
        // The frames the TLS service must receive, in order. Empty means that the engine sends
        // nothing back.
        std::vector<std::pair<int, std::string>> sent;
    };
    // Builds a user who types the given text into whichever prompt appears. The pointer is copied
    // into the inner lambda, which is sound for string literals, as they live as long as the
    // program.
    const auto type = [](const char *text) {
        return [=](Executor &e, const Notification &n) {
            if (n.name == "requireKeyPassword" || n.name == "requirePin")
                e.setProfilePassword(text);
        };
    };
    // Refuses whatever comes: password prompts are rejected, while update questions and message
    // boxes are just closed. Status texts with code 0 are left alone.
    const auto refuse = [](Executor &e, const Notification &n) {
        if (n.name == "requireKeyPassword" || n.name == "requirePin")
            e.rejectPassword();
        if ((n.name == "changeConnectMessage" && n.args[1].toInt() != 0) || n.name == "showMessage")
            e.resetWaitUserAction();
    };
    // The dialog's "yes" reaches the service as "accepted" and its "no" as "rejected".
    const auto yesNo = [](const char *reply) {
        return [=](Executor &e, const Notification &n) {
            if (n.name == "askYesNoShow")
                e.setYesNoDlgResult(reply);
        };
    };
    // As in the VPN test, acceptance has to be set before the wait is ended.
    const auto acceptQuestion = [](Executor &e, const Notification &n) {
        if (n.name == "changeConnectMessage" && n.args[1].toInt() != 0) {
            e.setConnectionAccepted(true);
            e.resetWaitUserAction();
        }
    };
    // Where a payload may end in a zero byte, its length is given: std::string("1234\0", 5) keeps
    // four digits and the zero, which the plain literal would lose. A refused password is still
    // answered, with the store byte alone, so the service is not left waiting.
    const std::vector<Case> cases = {
        {"key password with the store byte", REPLY_NEED_KEY_PASSWORD, nul("kc"), type("pw"),
         {{"requireKeyPassword", {"kc", 5}}}, {{REPLY_FINISH_KEY_PASSWORD, std::string("pw\1", 3)}}},
        {"key password refused: empty", REPLY_NEED_KEY_PASSWORD, nul("kc"), refuse,
         {{"requireKeyPassword", {"kc", 5}}}, {{REPLY_FINISH_KEY_PASSWORD, std::string("\1", 1)}}},
        {"storage PIN", REPLY_NEED_STORAGE_PIN, nul("Token"), type("1234"), {{"requirePin", {"Token"}}},
         {{REPLY_FINISH_STORAGE_PIN, std::string("1234\0", 5)}}},
        {"user name", REPLY_NEED_USER_NAME, "", nullptr, {}, {{REPLY_FINISH_USER_NAME, engine->username}}},
        {"server certificate accepted", REPLY___ASK_USER_TO_ACCEPT_SERVER_CERT_INSTALLATION, nul("install?"),
         yesNo("yes"), {{"askYesNoShow", {"install?", true}}},
         {{REPLY___ASK_USER_TO_ACCEPT_SERVER_CERT_INSTALLATION_RESULT, "accepted"}}},
        {"server certificate rejected", REPLY___ASK_USER_TO_ACCEPT_SERVER_CERT_INSTALLATION, nul("install?"),
         yesNo("no"), {{"askYesNoShow", {"install?", true}}},
         {{REPLY___ASK_USER_TO_ACCEPT_SERVER_CERT_INSTALLATION_RESULT, "rejected"}}},
        {"entropy update accepted, with no connect pending", REPLY_NEED_TRY_UPDATE_ENTROPY, nameIndex,
         acceptQuestion, {{"changeConnectMessage", {entropyQuestion, 30}}},
         {{REPLY_FINISH_TRY_UPDATE_ENTROPY, std::string("\1", 1)}}},
        {"entropy update refused", REPLY_NEED_TRY_UPDATE_ENTROPY, nameIndex, refuse,
         {{"changeConnectMessage", {entropyQuestion, 30}},
          {"showMessage", {QString::fromStdString(vrt::messages::key_entropy_not_updated()), 4}}},
         {{REPLY_FINISH_TRY_UPDATE_ENTROPY, std::string("\0", 1)}}},
        {"key password update accepted", REPLY_NEED_KEY_PASSWORD_UPDATE, nameIndex, acceptQuestion,
         {{"changeConnectMessage", {passwordQuestion, 63}}},
         {{REPLY_FINISH_KEY_PASSWORD_UPDATE, std::string("fresh-pw\1", 9)}}},
        {"key password update refused: empty", REPLY_NEED_KEY_PASSWORD_UPDATE, nameIndex, refuse,
         {{"changeConnectMessage", {passwordQuestion, 63}},
          {"showMessage", {QString::fromStdString(vrt::messages::key_password_not_updated()), 4}}},
         {{REPLY_FINISH_KEY_PASSWORD_UPDATE, std::string("\1", 1)}}},
        {"status texts", REPLY_TLS_ERROR, nul("no route"), nullptr, {{"tlsCommandStatusNotify", {"no route", 33}}},
         {}},
        {"download done", REPLY_RESOURCES_DOWNLOAD_SUCCESS, nul("3 resources"), nullptr,
         {{"tlsCommandStatusNotify", {"3 resources", 39}}, {"tlsResourceDownloadNotify", {}}}, {}},
        {"certificate choice asked", REPLY_NEED_USER_CERTIFICATE, nul("mail.example"), nullptr,
         {{"requireTlsUserCert", {"mail.example"}}}, {}},
        {"configuration update asked", REPLY___ASK_USER_TO_ACCEPT_CONFIG_UPDATE, "", nullptr,
         {{"askUserToAcceptConfigUpdate", {}}}, {}},
        {"configuration update given up", REPLY___ASK_USER_TO_ACCEPT_CONFIG_UPDATE_TIMEOUT, "", nullptr,
         {{"askUserToAcceptConfigUpdateTimeout", {}}}, {}},
        {"resources", REPLY_GET_RESOURCES_LIST_RESULT, nul("Tunnel\\t.example:22"), nullptr,
         {{"listOfResourcesAsRecognizedByService", {"Tunnel\\t.example:22"}}}, {}},
        // Read with or without a text.
        {"proxy credentials asked", REPLY_NEED_PROXY_CREDENTIALS, nul("proxy.example"), nullptr,
         {{"askProxyCredentials", {false}}}, {}},
        {"short key password update dropped", REPLY_NEED_KEY_PASSWORD_UPDATE, "kc", nullptr, {}, {}},
        {"short entropy update dropped", REPLY_NEED_TRY_UPDATE_ENTROPY, "", nullptr, {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // An empty std::function throws when called, so cases without a reply get one that does
        // nothing.
        window.answer = c.answer ? c.answer : [](Executor &, const Notification &) {};
        // Counted before the frame is sent, so that answers to earlier cases are left out.
        const size_t before = tlsService->frames().size();
        EXPECT_EQ(fromTls(c.code, c.payload), c.expected);
        // The answers go before the marker is read; one more frame says all
        // of them are in.
        engine->resetConnections();
        // A case with one answer waits for two new frames, a case with none for the reset alone.
        // As the reset is sent last, its arrival also proves that no unexpected answer is still on
        // its way.
        ASSERT_TRUE(tlsService->waitForFrames(before + c.sent.size() + 1));
        std::vector<std::pair<int, std::string>> sent;
        for (const auto &f : tlsFramesSince(before))
            if (f.code != REPLY_RESET_CONNECTIONS)
                sent.emplace_back(f.code, f.payload);
        // Codes, payloads and order all have to match; the reset frame has been taken out above.
        EXPECT_EQ(sent, c.sent);
    }
}

TEST_F(RepliesTest, TlsRequests)
{
    // Runs one request and returns the first frame that the service receives after it. If none
    // comes, an empty pair is returned, so the comparison fails without reading past the end of
    // the list.
    const auto sentBy = [&](const std::function<void()> &request) {
        const size_t before = tlsService->frames().size();
        request();
        EXPECT_TRUE(tlsService->waitForFrames(before + 1));
        const auto frames = tlsFramesSince(before);
        return frames.empty() ? std::pair<int, std::string>{} : std::pair<int, std::string>{frames[0].code,
                                                                                               frames[0].payload};
    };
    using Sent = std::pair<int, std::string>;
    // The flag selects the frame's code; the payload is "1" in both cases.
    EXPECT_EQ(sentBy([&] { engine->checkUpdateOnTlsServer(false); }), (Sent{REPLY_CHECK_RESOURCES_DOWNLOAD, "1"}));
    EXPECT_EQ(sentBy([&] { engine->checkUpdateOnTlsServer(true); }),
              (Sent{REPLY_CHECK_RESOURCES_DOWNLOAD_WITH_SHIFT, "1"}));
    // The window's controller, called from QML as the window calls it: with
    // no argument it is the check without shift.
    {
        // No password database entry: the controller touches no home.
        engine->username = "vrt-gui-test-no-such-user";
        QmlExecutor controller(engine.get(), nullptr);
        // Declared after the controller, so the script engine and its wrapper are destroyed while
        // the controller still exists.
        QQmlEngine qml;
        // newQObject() would otherwise give an object without a parent to the script engine, whose
        // garbage collector could then delete the controller, although it lives on the stack.
        QQmlEngine::setObjectOwnership(&controller, QQmlEngine::CppOwnership);
        qml.globalObject().setProperty("controller", qml.newQObject(&controller));
        // A script error comes back as a value, not as a C++ exception, so it is checked here and
        // its text is shown with the failure.
        const auto call = [&](const QString &code) {
            const QJSValue result = qml.evaluate(code);
            EXPECT_FALSE(result.isError()) << result.toString().toStdString();
        };
        // Calls the method without its argument, which works only if the default value can be
        // reached from QML.
        EXPECT_EQ(sentBy([&] { call("controller.checkUpdateOnTlsServer()"); }),
                  (Sent{REPLY_CHECK_RESOURCES_DOWNLOAD, "1"}));
        EXPECT_EQ(sentBy([&] { call("controller.checkUpdateOnTlsServer(false)"); }),
                  (Sent{REPLY_CHECK_RESOURCES_DOWNLOAD, "1"}));
        EXPECT_EQ(sentBy([&] { call("controller.checkUpdateOnTlsServer(true)"); }),
                  (Sent{REPLY_CHECK_RESOURCES_DOWNLOAD_WITH_SHIFT, "1"}));
    }
    EXPECT_EQ(sentBy([&] { engine->resetConnections(); }), (Sent{REPLY_RESET_CONNECTIONS, ""}));
    EXPECT_EQ(sentBy([&] { engine->getResourcesAsRecognizedByService(); }), (Sent{REPLY_GET_RESOURCES_LIST, ""}));
    // A negative choice is sent as it is, packed in the same way as the 2 below.
    EXPECT_EQ(sentBy([&] { engine->setTlsUserCert(-1); }), (Sent{REPLY_FINISH_USER_CERTIFICATE, le32(-1)}));
    EXPECT_EQ(sentBy([&] { engine->setTlsUserCert(2); }), (Sent{REPLY_FINISH_USER_CERTIFICATE, le32(2)}));
    EXPECT_EQ(sentBy([&] { engine->replyOnAskUserToAcceptConfigUpdate("accepted"); }),
              (Sent{REPLY___ASK_USER_TO_ACCEPT_CONFIG_UPDATE_RESULT, "accepted"}));

    // Proxy credentials: only in answer to the service's open question; the
    // JSON compact, its keys sorted, the password masked.
    const size_t before = tlsService->frames().size();
    // No question is open yet, so these credentials must go nowhere.
    engine->setProxyCredentialsData("CORP", "ann", "pw", true);
    // Had the credentials been sent, they would have arrived ahead of the reset. The reset being
    // the first new frame, and the count having grown by exactly one, rules that out.
    EXPECT_EQ(sentBy([&] { engine->resetConnections(); }).first, REPLY_RESET_CONNECTIONS);
    EXPECT_EQ(tlsService->frames().size(), before + 1);
    // Opens the question that the next credentials answer; the window is notified once.
    EXPECT_EQ(fromTls(REPLY_NEED_PROXY_CREDENTIALS, "").size(), 1u);
    // The masked bytes as a JSON string: control characters escaped.
    const std::string masked = nlohmann::json(ProxySettings::togglePasswordMask("pw")).dump();
    // Fixes the exact form: the first masked character is a control character and is written as an
    // escape, the second is a plain letter.
    EXPECT_EQ(masked, "\"\\u0012A\"");
    // The last argument, true here, travels as one byte after the JSON text: 1 here and 0 in the
    // call with false below.
    EXPECT_EQ(sentBy([&] { engine->setProxyCredentialsData("CORP", "ann", "pw", true); }),
              (Sent{REPLY_FINISH_PROXY_CREDENTIALS,
                    "{\"auth_domain\":\"CORP\",\"auth_login\":\"ann\",\"auth_password\":" + masked + "}\1"}));
    // The answer above closed the question, so it has to be asked again before credentials are
    // accepted.
    EXPECT_EQ(fromTls(REPLY_NEED_PROXY_CREDENTIALS, "").size(), 1u);
    // An empty domain and password stay in the JSON as empty strings. The closing zero byte is
    // appended separately, because a literal turned into a string would end at it.
    EXPECT_EQ(sentBy([&] { engine->setProxyCredentialsData("", "bob", "", false); }),
              (Sent{REPLY_FINISH_PROXY_CREDENTIALS,
                    std::string("{\"auth_domain\":\"\",\"auth_login\":\"bob\",\"auth_password\":\"\"}") +
                        std::string(1, '\0')}));
}

TEST_F(RepliesTest, SessionCountAnsweredOrTimedOut)
{
    // The scripted answer arrives while the call waits, and its packed number becomes the return
    // value.
    tlsService->script(REPLY_GET_ACTIVE_TLS_SESSION_CNT, {{REPLY_GET_ACTIVE_TLS_SESSION_CNT_RESULT, le32(3)}});
    EXPECT_EQ(engine->getActiveTlsSessionCnt(), 3);

    // With an empty script the request is received but not answered, so the call runs to its limit
    // and returns -1.
    tlsService->script(REPLY_GET_ACTIVE_TLS_SESSION_CNT, {});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(engine->getActiveTlsSessionCnt(), -1);
    // 120 pauses of 15 ms at least.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1800));
    // A late answer only updates the stored count.
    EXPECT_EQ(fromTls(REPLY_GET_ACTIVE_TLS_SESSION_CNT_RESULT, le32(5)).size(), 0u);
}

TEST_F(RepliesTest, ServerCertificateQuestionBusyAndTimeout)
{
    // A message box is open: the question is busy and is not answered.
    std::atomic<bool> shown{false};
    // displayMessage() blocks until the box is closed, so it gets its own thread while this one
    // goes on handling the window's events.
    std::thread message([&] {
        engine->displayMessage("open", 4);
        shown = true;
    });
    // The certificate question may be sent only once the box is really open; otherwise it would be
    // shown like any other.
    ASSERT_TRUE(spinUntil([&] {
        return std::any_of(window.seen.begin(), window.seen.end(),
                           [](const Notification &n) { return n.name == "showMessage"; });
    }));
    // Clears the box's own notification, so the result of fromTls() below holds only what the
    // question causes.
    window.seen.clear();
    const size_t before = tlsService->frames().size();
    EXPECT_TRUE(fromTls(REPLY___ASK_USER_TO_ACCEPT_SERVER_CERT_INSTALLATION, nul("install?")).empty());
    // The service gives up: whatever is open ends with "timeout".
    EXPECT_TRUE(fromTls(REPLY___ASK_USER_TO_ACCEPT_SERVER_CERT_INSTALLATION_TIMEOUT, "").empty());
    // Spinning before the join keeps this thread's events moving until displayMessage() has
    // returned.
    ASSERT_TRUE(spinUntil([&] { return shown.load(); }));
    message.join();
    // A yes/no question of its own ends with -1 the same way.
    std::atomic<int> result{-5};
    std::thread question([&] { result = engine->askYesNo("sure?", false); });
    ASSERT_TRUE(spinUntil([&] {
        return std::any_of(window.seen.begin(), window.seen.end(),
                           [](const Notification &n) { return n.name == "askYesNoShow"; });
    }));
    window.seen.clear();
    EXPECT_TRUE(fromTls(REPLY___ASK_USER_TO_ACCEPT_SERVER_CERT_INSTALLATION_TIMEOUT, "").empty());
    ASSERT_TRUE(spinUntil([&] { return result.load() != -5; }));
    question.join();
    EXPECT_EQ(result.load(), -1);
    // Sent as an end mark: once it has arrived, earlier answers would have arrived too.
    engine->resetConnections();
    ASSERT_TRUE(tlsService->waitForFrames(before + 1));
    // Just the reset: neither the busy question nor the two timeouts were answered to the service.
    EXPECT_EQ(tlsFramesSince(before).size(), 1u);
}

// The service tells some notices once, as the client starts, while the
// window still loads: the window's controller, made later, relays them
// then, in order and once each, and later ones as they come. A client whose
// window never takes them keeps a bounded number, the first ones.
TEST_F(RepliesTest, TlsNoticesBeforeTheWindowReachItsController)
{
    // No password database entry: the controller touches no home.
    engine->username = "vrt-gui-test-no-such-user";
    const size_t bound = Executor::kMaxEarlyTlsNotices;
    // Counts the status notices that reached the window directly, whether or not a controller
    // exists.
    const auto told = [&] {
        return std::count_if(window.seen.begin(), window.seen.end(),
                             [](const Notification &n) { return n.name == "tlsCommandStatusNotify"; });
    };
    std::vector<std::pair<QString, int>> expected;
    // Four notices more than are kept. Even numbers are sent as errors and odd ones as successes,
    // so the comparison covers the codes as well as the texts; only the first ones up to the bound
    // are expected later.
    for (size_t i = 0; i < bound + 4; ++i) {
        const int code = i % 2 ? REPLY_TLS_SUCCESS : REPLY_TLS_ERROR;
        const std::string text = "early " + std::to_string(i);
        ASSERT_TRUE(tlsService->send(tlsOwn, code, nul(text)));
        if (i < bound)
            expected.emplace_back(QString::fromStdString(text), code);
    }
    // The engine signals all of them, as the limit applies only to those kept for a controller.
    // Waiting here makes sure that the whole series was handled before the controller is made.
    ASSERT_TRUE(spinUntil([&] { return told() == static_cast<long>(bound + 4); }));

    QmlExecutor controller(engine.get(), nullptr);
    std::vector<std::pair<QString, int>> relayed;
    // Connected after construction and still given the kept notices, so these must come later than
    // the constructor itself.
    QObject::connect(&controller, &QmlExecutor::showStatusTlsCommand,
                     [&](QString text, int code) { relayed.emplace_back(text, code); });
    // The test is "at least", so a surplus notice does not hang the wait but shows up in the final
    // comparison.
    ASSERT_TRUE(spinUntil([&] { return relayed.size() >= bound; }));
    // Sent when the controller exists, this one is passed on as it comes and must stand last.
    ASSERT_TRUE(tlsService->send(tlsOwn, REPLY_TLS_ERROR, nul("later")));
    expected.emplace_back("later", REPLY_TLS_ERROR);
    // Waits for the direct signal and the relayed one, as either may arrive first.
    ASSERT_TRUE(spinUntil([&] { return told() == static_cast<long>(bound + 5) && relayed.size() >= bound + 1; }));
    // A controller made afterwards finds nothing left to relay.
    QmlExecutor second(engine.get(), nullptr);
    std::vector<std::pair<QString, int>> relayedAgain;
    QObject::connect(&second, &QmlExecutor::showStatusTlsCommand,
                     [&](QString text, int code) { relayedAgain.emplace_back(text, code); });
    // The condition is never true, so this just handles events until the short limit runs out,
    // giving a wrong second relay the chance to appear.
    spinUntil([] { return false; }, 1);
    EXPECT_EQ(relayed, expected);
    EXPECT_TRUE(relayedAgain.empty());
}

// A question waits for the user on a thread of its own: meanwhile the
// services' status notifications reach the window, and the answer goes out
// once the user gives it.
TEST_F(RepliesTest, NotificationsPassWhileAQuestionWaitsForTheUser)
{
    // Looks for an exact notification without clearing the record, because here the order between
    // the two channels is not fixed.
    const auto shown = [&](const Notification &n) {
        return std::find(window.seen.begin(), window.seen.end(), n) != window.seen.end();
    };
    const size_t before = tlsService->frames().size();
    ASSERT_TRUE(tlsService->send(tlsOwn, REPLY___ASK_USER_TO_ACCEPT_SERVER_CERT_INSTALLATION, nul("install?")));
    // The question must be in front of the user before the statuses are sent, or the test would
    // not show that they pass it.
    ASSERT_TRUE(spinUntil([&] { return shown({"askYesNoShow", {"install?", true}}); }));

    ASSERT_TRUE(tlsService->send(tlsOwn, REPLY_TLS_SUCCESS, nul("tunnel up")));
    ASSERT_TRUE(service.send(engine->commandClient->ownPath(), REPLY_WARNING_TYPE, "key expires soon"));
    EXPECT_TRUE(spinUntil([&] {
        return shown({"tlsCommandStatusNotify", {"tunnel up", REPLY_TLS_SUCCESS}}) &&
               shown({"changeConnectMessage", {"key expires soon", REPLY_WARNING_TYPE}});
    }));
    // Both statuses have arrived while the question is still open, and nothing has been sent to
    // the service for it.
    EXPECT_TRUE(engine->questionsPending());
    EXPECT_EQ(tlsService->frames().size(), before);

    // The late reply releases the question's thread, which then sends the single answer checked
    // below.
    engine->setYesNoDlgResult("yes");
    ASSERT_TRUE(tlsService->waitForFrames(before + 1));
    const auto sent = tlsFramesSince(before);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, REPLY___ASK_USER_TO_ACCEPT_SERVER_CERT_INSTALLATION_RESULT);
    EXPECT_EQ(sent[0].payload, "accepted");
    // The question may count as pending for a moment after its answer has gone out, hence the wait
    // instead of a direct check.
    EXPECT_TRUE(spinUntil([&] { return !engine->questionsPending(); }));
}

// A service that asks faster than the user answers costs the oldest
// waiting questions, never unbounded memory or threads.
TEST_F(RepliesTest, AFloodOfQuestionsKeepsABoundedQueue)
{
    // Left unanswered, this question occupies the thread that asks them, so the following ones
    // pile up behind it.
    ASSERT_TRUE(tlsService->send(tlsOwn, REPLY___ASK_USER_TO_ACCEPT_SERVER_CERT_INSTALLATION, nul("first")));
    ASSERT_TRUE(spinUntil([&] { return !window.seen.empty(); }));
    // The differing index makes each of the 200 a question of its own.
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(tlsService->send(tlsOwn, REPLY_NEED_TRY_UPDATE_ENTROPY, "kc" + le32(i)));
    // Frames of one channel are taken in order: once this one is in, the
    // flood is too.
    ASSERT_TRUE(tlsService->send(tlsOwn, REPLY_TLS_ERROR, nul("flood done")));
    ASSERT_TRUE(spinUntil([&] {
        return std::find(window.seen.begin(), window.seen.end(),
                         Notification{"tlsCommandStatusNotify", {"flood done", REPLY_TLS_ERROR}}) != window.seen.end();
    }));
    // Each question that is asked is refused at once, the first one too.
    window.answer = [](Executor &e, const Notification &n) {
        if (n.name == "changeConnectMessage" && n.args[1].toInt() != 0)
            e.resetWaitUserAction();
        if (n.name == "showMessage")
            e.resetWaitUserAction();
    };
    const size_t before = tlsService->frames().size();
    // The first question was shown before the answering function was set, so its reply is given by
    // hand. That frees the thread to work through the queue.
    engine->setYesNoDlgResult("no");
    ASSERT_TRUE(spinUntil([&] { return !engine->questionsPending(); }));
    size_t entropyAnswers = 0;
    // The comparison adds 1 for each entropy answer and 0 for other frames, such as the reply to
    // the first question.
    for (const auto &f : tlsFramesSince(before))
        entropyAnswers += f.code == REPLY_FINISH_TRY_UPDATE_ENTROPY;
    // Dropped questions get no answer, so the number of answers shows how many were kept. The
    // lower bound makes sure that the queue was not simply emptied.
    EXPECT_LE(entropyAnswers, Executor::kMaxWaitingQuestions);
    EXPECT_GE(entropyAnswers, 1u);
}

// The impostor is a program of its own, as another user.
class ImpostorTest : public RepliesTest {
protected:
    void SetUp() override
    {
        // Only root may start a peer under another user id. The check comes before the base SetUp,
        // so a skipped test creates no engine.
        if (getuid() != 0)
            GTEST_SKIP() << "needs root to send as another user";
        // The TLS peer is a fixture member and exists already, so the name to be taken over is
        // known here. User and group id are both 65534.
        impostor = std::make_unique<vrt::test::UserPeer>(65534, 65534, tlsService->name());
        RepliesTest::SetUp();
    }
    // Held by pointer so that a test can end the peer midway and free the name.
    std::unique_ptr<vrt::test::UserPeer> impostor;
};

// The TLS channel hears only the service's name sent by root: a process
// that takes the name first, or root under another name, asks nothing and
// is never sent a secret.
TEST_F(ImpostorTest, TlsQuestionsFromAnotherSenderAreIgnored)
{
    // Would answer at once if the engine did ask, so a frame wrongly accepted shows up as a sent
    // secret and not just as a silent prompt.
    window.answer = [](Executor &e, const Notification &n) {
        if (n.name == "requireKeyPassword" || n.name == "requirePin")
            e.setProfilePassword("secret");
    };
    // Copied because the peer is destroyed two lines below, while its name is needed again for the
    // new one.
    const std::string name = tlsService->name();
    tlsService->close();
    tlsService.reset();
    const std::string own = tlsOwn;
    // It takes the service's name once the service has let it go.
    for (auto [code, payload] : {std::pair<int32_t, std::string>{REPLY_NEED_KEY_PASSWORD, nul("kc")},
                                 {REPLY_NEED_STORAGE_PIN, nul("Token")},
                                 {REPLY_TLS_SUCCESS, nul("impostor")}})
        EXPECT_TRUE(impostor->send(own, code, payload));
    // Its end frees the name.
    impostor.reset();
    // This peer runs in the test's own process, thus as root, but under a name that is not the
    // service's.
    DatagramPeer otherName;
    ASSERT_TRUE(otherName.send(own, REPLY_NEED_KEY_PASSWORD, nul("kc")));
    tlsService = std::make_unique<DatagramPeer>(name);
    // Signals have been collected since the start of the test, so anything accepted from the other
    // two senders would appear here next to "real".
    EXPECT_TRUE(fromTls(REPLY_TLS_ERROR, nul("real")) ==
                (std::vector<Notification>{{"tlsCommandStatusNotify", {"real", 33}}}));
    // The reset arrives after any earlier reply, so the loop below sees everything that was sent
    // to the service's name.
    engine->resetConnections();
    ASSERT_TRUE(tlsService->waitForFrames(1));
    for (const auto &f : tlsService->frames())
        EXPECT_EQ(f.code, REPLY_RESET_CONNECTIONS);
    EXPECT_TRUE(otherName.frames().empty());
}

// The service asks for a secret and goes while the user types it; another
// user's process takes its name meanwhile: the secrets (key password,
// storage PIN, proxy credentials) are not sent to it.
TEST_F(ImpostorTest, SecretsAreNotSentToAnotherUserOnTheServicesName)
{
    const std::string name = tlsService->name();
    // Set once the other user's process is confirmed as holder of the name. The exchange takes
    // place inside the first prompt, between the question and its answer.
    bool taken = false;
    window.answer = [&](Executor &e, const Notification &n) {
        if (n.name != "requireKeyPassword" && n.name != "requirePin" && n.name != "askProxyCredentials")
            return;
        // The name changes hands once; the later questions find it already taken.
        if (!taken) {
            tlsService->close();
            // Its first request binds the name.
            impostor->frames();
            // Asks who holds the name now, since closing and binding alone do not prove that the
            // change took place.
            const auto holder = vrt::ipc::findNameHolder(name);
            taken = holder && holder->uid == 65534;
        }
        // The user answers as usual, so it is left to the engine to withhold the secret.
        if (n.name == "askProxyCredentials")
            e.setProxyCredentialsData("corp", "alice", "proxy-secret", false);
        else
            e.setProfilePassword("secret");
    };
    ASSERT_TRUE(tlsService->send(tlsOwn, REPLY_NEED_KEY_PASSWORD, nul("kc")));
    ASSERT_TRUE(spinUntil([&] { return !window.seen.empty() && !engine->questionsPending(); }));
    window.seen.clear();
    // Without this check the test would also pass if nobody held the name and the secret had
    // simply nowhere to go.
    ASSERT_TRUE(taken);
    // The other questions as the service sent them before it went.
    for (auto [code, payload] : {std::pair<int32_t, std::string>{REPLY_NEED_STORAGE_PIN, nul("Token")},
                                 {REPLY_NEED_PROXY_CREDENTIALS, ""}}) {
        SCOPED_TRACE(code);
        // The service's socket is closed, so the remaining questions are built as messages and
        // handed straight to the engine.
        UserInterface::Message question(code, payload.data(), payload.size());
        engine->handleFrame(question, true, true);
        // Waits until the prompt was shown and its answer fully processed, so that a wrongly sent
        // secret would be on its way before the marker.
        ASSERT_TRUE(spinUntil([&] { return !window.seen.empty() && !engine->questionsPending(); }));
        window.seen.clear();
    }
    // Nor a frame without a secret. Datagrams queue in the order they were
    // sent: after another socket's marker nothing of the GUI's can come.
    engine->resetConnections();
    // Another sender is needed here because the engine's own frames are the ones that must not
    // arrive.
    DatagramPeer marker;
    ASSERT_TRUE(marker.send(name, COMMAND_NOP_TYPE));
    ASSERT_TRUE(impostor->waitForFrames(1));
    const auto got = impostor->frames();
    // The marker alone is in the queue: no key password, PIN, proxy credentials or reset came
    // before it.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, COMMAND_NOP_TYPE);
}

} // namespace executor_replies_test
