// The window's connect, quit and one-shot commands over an engine whose
// numbered commands are recorded: what reaches the engine, what the
// window is told, and how long quitting may wait.
#include "QmlExecutor.h"
#include "recording_engine.h"

#include "datagram_peer.h"
#include "log_capture.h"
#include "test_util.h"

#include "config/config.h"
#include "hui/codes.h"
#include "messages/error_codes.h"
#include "vrtcore_settings.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QMetaMethod>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <unistd.h>
#include <fstream>
#include <future>

namespace connect_commands_test {

using guitest::Command;
using guitest::RecordingEngine;
using guitest::spinUntil;
using namespace UserInterface;

namespace {

// No password database entry: the profile look-ups find no certificate
// storage and the machine's homes stay untouched.
constexpr char kNoSuchUser[] = "vrt-gui-test-no-such-user";

// The record starts zeroed and strncpy copies at most one byte less than each field, so both names
// stay terminated and a longer one is cut. The heartbeat number goes into `quality`.
session_state connectedRecord(const std::string &profile, int heartbeat)
{
    session_state record{};
    std::strncpy(record.accountName, profile.c_str(), sizeof record.accountName - 1);
    std::strncpy(record.ownerName, "root", sizeof record.ownerName - 1);
    record.status = Enums::STATE_CONNECTED;
    record.quality = heartbeat;
    return record;
}

// The engine is made with kNoWorker, so nothing runs in the background until a test calls
// startProcThread(); that leaves time to set the answers first. Commands go by number: in these
// tests 1 is connect, 2 disconnect, 4 the repeated session query, 29 the heartbeat switch, 30 and
// 31 the deletion of saved passwords and 38 the policy query.
class ConnectCommands : public ::testing::Test {
protected:
    void SetUp() override { engine.username = kNoSuchUser; }
    void writeProfiles(const std::string &params, const std::string &accounts)
    {
        // The file is written anew, so each call replaces the profiles of the one before, and it
        // is closed by the end of the statement, ready to be read.
        std::ofstream(dir.file("cfg.xml"))
            << "<CONFIG><PARAMETERS>" + params + "</PARAMETERS><ACCOUNTS>" + accounts + "</ACCOUNTS></CONFIG>";
    }
    // Logs at every level into `capture` while the test runs.
    std::shared_ptr<vrt::test::CaptureTarget> captureLog()
    {
        auto capture = std::make_shared<vrt::test::CaptureTarget>("connect-commands");
        vrt::log::options().threshold = 7;
        vrt::log::add_target(capture);
        return capture;
    }
    // The whole text of a record must be equal; a part of it does not count.
    static bool logged(const vrt::test::CaptureTarget &capture, const std::string &text)
    {
        for (const auto &r : capture.records())
            if (r.text == text)
                return true;
        return false;
    }
    // Targets are global to the process, so without this a capture would go on collecting the
    // records of later tests.
    void TearDown() override { vrt::log::drop_targets(); }

    // The folder comes before the engine because the engine's options are built from it;
    // destruction runs the other way, so the folder is still there while the engine goes.
    vrt::test::TempDir dir;
    RecordingEngine engine{guitest::quickOptions(dir, Executor::kNoWorker)};
};

} // namespace

// The user connects (or disconnects) again while the engine still runs the
// last request: the new one is neither dropped nor sent without its
// secrets; the worker sends it once the last one is done.
TEST_F(ConnectCommands, ARequestHandedOverWhileTheLastRunsIsSentAfterIt)
{
    // The answer callback runs while the first connect is still being handled, and hands over the
    // second from there. The counter lets only the first command do so; otherwise each connect
    // would cause another without end. It is atomic because the worker calls back while the test's
    // thread waits.
    std::atomic<int> connects{0};
    engine.answer(1, 0, [&](HUI::ParameterBag &) {
        if (connects++ == 0)
            engine.ExecuteConnect("branch", "pw2", "22", false, false, -1);
    });
    std::atomic<int> disconnects{0};
    engine.answer(2, 0, [&](HUI::ParameterBag &) {
        if (disconnects++ == 0)
            engine.ExecuteDisconnect({"second.example"});
    });
    engine.startProcThread();

    engine.ExecuteConnect("office", "pw1", "11", false, false, -1);
    // The wait accepts two or more, so a request sent twice does not hang the test; the exact
    // count is checked at the end.
    ASSERT_TRUE(spinUntil([&] { return engine.commands(1).size() >= 2; }));
    const std::vector<Command> sent = engine.commands(1);
    EXPECT_EQ(sent[0].text(PT_ACCOUNT_NAME), "office");
    EXPECT_EQ(sent[0].text(PT_PASSWORD), "pw1");
    EXPECT_EQ(sent[1].text(PT_ACCOUNT_NAME), "branch");
    EXPECT_EQ(sent[1].text(PT_PASSWORD), "pw2");
    EXPECT_EQ(sent[1].text(PT_PIN), "22");
    EXPECT_EQ(engine.storedPasswordSize(), 0u) << "sent, then wiped";

    engine.ExecuteDisconnect({"first.example"});
    ASSERT_TRUE(spinUntil([&] { return engine.commands(2).size() >= 2; }));
    const std::vector<Command> ended = engine.commands(2);
    EXPECT_EQ(ended[0].text(PT_SERVER_ADDRESS), "first.example");
    EXPECT_EQ(ended[1].text(PT_SERVER_ADDRESS), "second.example");
    EXPECT_EQ(engine.commands(1).size(), 2u) << "each connect sent once";
}

TEST_F(ConnectCommands, ConnectHandsOverAndClearsTheStoreFlags)
{
    QmlExecutor controller(&engine, nullptr);
    engine.startProcThread();
    // `keep` is what both store flags are set to before the call, and it decides whether the
    // command must carry the two save marks. The value -999 is what number_of() is expected to
    // give where no such number was passed.
    struct Case {
        const char *what;
        std::function<void()> call;
        std::string password, pin;
        int index;
        bool keep;
    };
    // One row for each overload, from four arguments down to one. An omitted PIN is expected as an
    // empty text and an omitted index as -999. The password with the umlaut checks that text
    // beyond ASCII arrives as the same UTF-8 bytes.
    const std::vector<Case> cases = {
        {"all four", [&] { controller.connectWithProfile("office", "pässword", "1234", 2); }, "pässword", "1234", 2,
         true},
        {"three", [&] { controller.connectWithProfile("office", "pw", "99"); }, "pw", "99", -999, true},
        {"two", [&] { controller.connectWithProfile("office", "pw"); }, "pw", "", -999, false},
        {"one", [&] { controller.connectWithProfile("office"); }, "", "", -999, true},
    };
    for (const auto &c : cases) {
        controller.setStorePassword(c.keep);
        controller.setStorePin(c.keep);
        // The spies are made after the flags are set, so they count only what the connect emits.
        // Zero signals with both flags off means that the connect clears them silently.
        QSignalSpy passwordFlag(&controller, &QmlExecutor::storePasswordChanged);
        QSignalSpy pinFlag(&controller, &QmlExecutor::storePinChanged);
        // The recorded commands pile up over the cases, so the wait is for one more than before
        // and the newest is the one checked.
        const size_t before = engine.commands(1).size();
        c.call();
        EXPECT_FALSE(controller.storePassword()) << c.what;
        EXPECT_FALSE(controller.storePin()) << c.what;
        EXPECT_EQ(passwordFlag.count() + pinFlag.count(), 0) << c.what;
        ASSERT_TRUE(spinUntil([&] { return engine.commands(1).size() > before; })) << c.what;
        const Command cmd = engine.commands(1).back();
        EXPECT_EQ(cmd.text(PT_ACCOUNT_NAME), "office") << c.what;
        EXPECT_EQ(cmd.text(PT_PASSWORD), c.password) << c.what;
        // An empty password must be absent from the command, not sent as an empty text.
        EXPECT_EQ(cmd.hasText(PT_PASSWORD), !c.password.empty()) << c.what;
        EXPECT_EQ(cmd.text(PT_PIN), c.pin) << c.what;
        EXPECT_EQ(cmd.number_of(PT_CONNECTION_INDEX), c.index) << c.what;
        EXPECT_EQ(cmd.number_of(PT_SAVE_PASSWORD), c.keep ? 1 : -999) << c.what;
        EXPECT_EQ(cmd.number_of(PT_SAVE_PIN), c.keep ? 1 : -999) << c.what;
    }
}

TEST_F(ConnectCommands, DefaultProfileConnect)
{
    auto capture = captureLog();
    QmlExecutor controller(&engine, nullptr);

    // A user who never saved a profile.
    EXPECT_FALSE(controller.connectWithDefaultProfile());

    writeProfiles("", "<ACCOUNT><NAME>work</NAME></ACCOUNT>");
    // A profile exists but none is named as the default; a lone profile is not chosen in its
    // place.
    EXPECT_FALSE(controller.connectWithDefaultProfile());
    EXPECT_TRUE(logged(*capture, "Default profile is not set"));

    writeProfiles("<DEF_ACCOUNT>gone</DEF_ACCOUNT>", "<ACCOUNT><NAME>work</NAME></ACCOUNT>");
    EXPECT_FALSE(controller.connectWithDefaultProfile(1));
    EXPECT_TRUE(logged(*capture, "Cannot get profile with name \"gone\" from config"));
    // The failed look-up must leave the engine untouched: no profile name was handed over for a
    // later send.
    EXPECT_EQ(engine.storedProfileName(), "");

    // The saved secrets go with the connect, and not to be saved again.
    writeProfiles("<DEF_ACCOUNT>work</DEF_ACCOUNT>", "");
    {
        // The account is added through Config rather than written as XML by hand, so its secrets
        // are stored in the form in which Config reads them back. The block ends this Config
        // before the controller connects.
        Config config = engine.accountConfig();
        _Account account("work");
        const std::string password = "saved-pass", pin = "4321";
        account.password.assign(reinterpret_cast<const uint8_t *>(password.data()), password.size());
        account.pin.assign(reinterpret_cast<const uint8_t *>(pin.data()), pin.size());
        // The mask says which optional fields of the account are filled in, here the password and
        // the PIN.
        account.presenceMask = _Account::KeyPassword | _Account::KeyPin;
        ASSERT_EQ(config.AddAccount(account), 0);
    }
    // Switched on so that the check for -999 below means something: even with the flag set,
    // secrets read from the profile are sent without the save mark.
    controller.setStorePassword(true);
    EXPECT_TRUE(controller.connectWithDefaultProfile(1));
    // The connect was accepted before the worker existed; the request stays in the engine and is
    // sent once the worker starts.
    engine.startProcThread();
    ASSERT_TRUE(spinUntil([&] { return !engine.commands(1).empty(); }));
    const Command cmd = engine.commands(1)[0];
    EXPECT_EQ(cmd.text(PT_ACCOUNT_NAME), "work");
    EXPECT_EQ(cmd.text(PT_PASSWORD), "saved-pass");
    EXPECT_EQ(cmd.text(PT_PIN), "4321");
    EXPECT_EQ(cmd.number_of(PT_CONNECTION_INDEX), 1);
    EXPECT_EQ(cmd.number_of(PT_SAVE_PASSWORD), -999);
    EXPECT_EQ(cmd.number_of(PT_SAVE_PIN), -999);
    // Once sent, the engine keeps no copy.
    EXPECT_TRUE(spinUntil([&] { return engine.storedPasswordSize() == 0 && engine.storedPinSize() == 0; }));

    // Without saved secrets: none sent; the engine chooses the connection.
    writeProfiles("<DEF_ACCOUNT>bare</DEF_ACCOUNT>", "<ACCOUNT><NAME>bare</NAME></ACCOUNT>");
    EXPECT_TRUE(controller.connectWithDefaultProfile());
    ASSERT_TRUE(spinUntil([&] { return engine.commands(1).size() == 2; }));
    const Command bare = engine.commands(1)[1];
    EXPECT_EQ(bare.text(PT_ACCOUNT_NAME), "bare");
    EXPECT_FALSE(bare.hasText(PT_PASSWORD));
    EXPECT_FALSE(bare.hasText(PT_PIN));
    // The call named no connection index, so the command carries none.
    EXPECT_EQ(bare.number_of(PT_CONNECTION_INDEX), -999);
}

namespace {

// Runs `quit` inside the application's own loop, as the window does: true
// when the application's quit ended it (a loop that quit does not end gives
// up after a minute). A quit outside QCoreApplication::exec() would mark
// every later loop of the thread as done, and the next cases of the process
// (dialogs, waits) would end at once; the application's loop clears that
// mark as it returns.
bool quitsTheLoop(const std::function<void()> &quit)
{
    // A zero timer runs `quit` only after exec() has started the loop; called before that, the
    // quit would have no running loop to end.
    QTimer::singleShot(0, QCoreApplication::instance(), quit);
    QTimer giveUp;
    giveUp.setSingleShot(true);
    // Exit code 1 tells the timeout from a real quit, which ends the loop with 0.
    QObject::connect(&giveUp, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    giveUp.start(60000);
    return QCoreApplication::exec() == 0;
}

} // namespace

TEST_F(ConnectCommands, QuitWithoutDisconnectEndsAtOnce)
{
    QmlExecutor controller(&engine, nullptr);
    // Each session query is answered with one connected session, so the controller becomes
    // connected through the worker's polling and not by a direct call.
    engine.answer(4, 0, [](HUI::ParameterBag &bag) { bag.sessions.push_back(connectedRecord("office", 1)); });
    engine.startProcThread();
    ASSERT_TRUE(spinUntil([&] { return controller.connectionState() == Enums::STATE_CONNECTED; }));
    EXPECT_TRUE(quitsTheLoop([&] { controller.quitApplication(false); }));
    // Quitting with false must send no disconnect: the session stays up after the window is gone.
    EXPECT_TRUE(engine.commands(2).empty());
    // The worker still runs.
    const size_t cycles = engine.commands(4).size();
    // The number of session queries grows only while the worker polls, which makes it the sign
    // that the worker is alive.
    EXPECT_TRUE(spinUntil([&] { return engine.commands(4).size() > cycles; }));
    // As the program ends: the worker stops before the window's controller
    // goes, so no signal of it is under way towards a controller being
    // destroyed.
    engine.stopProcThread();
}

TEST_F(ConnectCommands, QuitWaitsBoundedForTheDisconnect)
{
    QmlExecutor controller(&engine, nullptr);
    // A connection that never goes free.
    engine.answer(4, 0, [](HUI::ParameterBag &bag) { bag.sessions.push_back(connectedRecord("office", 1)); });
    engine.startProcThread();
    ASSERT_TRUE(spinUntil([&] { return controller.connectionState() == Enums::STATE_CONNECTED; }));

    // The steady clock is used because a change of the system time must not alter the measured
    // wait.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(quitsTheLoop([&] { controller.quitApplication(true); }));
    const auto waited = std::chrono::steady_clock::now() - start;
    // The lower bound is 300 * 15 = 4500 ms: as long as the session stays connected, quitting must
    // use up its whole wait. The upper bound is the minute after which quitsTheLoop() gives up.
    EXPECT_GE(waited, std::chrono::milliseconds(300 * 15));
    EXPECT_EQ(controller.connectionState(), Enums::STATE_CONNECTED);
    EXPECT_FALSE(engine.commands(2).empty());
    // The worker was stopped before the quit.
    const size_t cycles = engine.commands(4).size();
    // A worker still running would add session queries during this pause, so an unchanged count
    // shows that it has stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(engine.commands(4).size(), cycles);
}

TEST_F(ConnectCommands, QuitAfterTheConnectionWentFree)
{
    QmlExecutor controller(&engine, nullptr);
    engine.answer(4, 0, [](HUI::ParameterBag &bag) { bag.sessions.push_back(connectedRecord("office", 1)); });
    // The service takes the disconnect: the next statistics hold no session.
    engine.answer(2, 0, [this](HUI::ParameterBag &) { engine.answer(4, 0); });
    engine.startProcThread();
    ASSERT_TRUE(spinUntil([&] { return controller.connectionState() == Enums::STATE_CONNECTED; }));
    EXPECT_TRUE(quitsTheLoop([&] { controller.quitApplication(true); }));
    EXPECT_EQ(controller.connectionState(), Enums::STATE_FREE);
    // Exactly one disconnect was sent, since the first one already freed the session.
    EXPECT_EQ(engine.commands(2).size(), 1u);
}

TEST_F(ConnectCommands, ConnectionQualityFromTheHeartbeat)
{
    auto capture = captureLog();
    QmlExecutor controller(&engine, nullptr);
    QSignalSpy quality(&controller, &QmlExecutor::connectStatusChanged);
    QSignalSpy word(&controller, &QmlExecutor::statusConnectChanged);
    // `emitted` is how often each of the two signals must fire for the row; the rows run in order
    // on one controller, so it depends on the row before.
    struct Case {
        int state, heartbeat;
        int quality;
        const char *word;
        int emitted;
    };
    // Connected, a heartbeat of 0 or 1 is high, 2 is medium, and 3 or 9 is low; while connecting,
    // 3 still gives medium. The second row emits nothing because the quality was high already. The
    // fourth emits although the third left medium too, as the state changed in between.
    const std::vector<Case> cases = {
        {Enums::STATE_CONNECTED, 1, 2, "high", 1},   {Enums::STATE_CONNECTED, 0, 2, "high", 0},
        {Enums::STATE_CONNECTED, 2, 1, "medium", 1}, {Enums::STATE_CONNECTING, 3, 1, "medium", 1},
        {Enums::STATE_CONNECTED, 3, 0, "low", 1},    {Enums::STATE_CONNECTED, 1, 2, "high", 1},
        {Enums::STATE_CONNECTED, 9, 0, "low", 1},
    };
    for (const auto &c : cases) {
        controller.onChangeConnectState(c.state);
        // Changing the state may emit by itself; clearing here leaves only the signals of the
        // heartbeat update to be counted.
        quality.clear();
        word.clear();
        controller.updateConnectStatus(c.heartbeat);
        const std::string what = std::to_string(c.state) + "/" + std::to_string(c.heartbeat);
        EXPECT_EQ(controller.connectStatus(), c.quality) << what;
        EXPECT_EQ(controller.statusConnect(), QString::fromLatin1(c.word)) << what;
        EXPECT_EQ(quality.count(), c.emitted) << what;
        EXPECT_EQ(word.count(), c.emitted) << what;
        // A row without a signal has no first entry in the spy to read.
        if (c.emitted) {
            EXPECT_EQ(quality.at(0).at(0).toInt(), c.quality) << what;
        }
    }
    // The first letter is two bytes written as escapes, so a text typed with an ASCII C would not
    // be equal. The "o" after them is not a hex digit and so ends the escape.
    EXPECT_TRUE(logged(*capture, "\xD0\xA1ommunication error..."));
}

TEST_F(ConnectCommands, HeartbeatSwitchIsSavedOnlyWhenItChanges)
{
    QmlExecutor controller(&engine, nullptr);
    controller.onChangeConnectState(Enums::STATE_CONNECTED);
    QSignalSpy changed(&controller, &QmlExecutor::enableHeartbeatChanged);
    QSignalSpy redraw(&controller, &QmlExecutor::connectStateChanged);
    // The second number is the total of commands 29 sent so far. The switch starts on, so true
    // sends nothing; the first false makes 1, the repeated false leaves it at 1, and going back to
    // true makes 2.
    const std::vector<std::pair<bool, size_t>> steps = {{true, 0}, {false, 1}, {false, 1}, {true, 2}};
    for (const auto &[value, saved] : steps) {
        changed.clear();
        redraw.clear();
        controller.enableHeartbeat(value);
        EXPECT_EQ(engine.commands(29).size(), saved) << value;
        // After the first step there is no command yet, and back() on an empty list is not
        // allowed. After the repeated false it reads the earlier command, which holds the same
        // value.
        if (saved) {
            EXPECT_EQ(engine.commands(29).back().number_of(PT_GUI_HEARTBEAT), value ? 1 : 0);
        }
        EXPECT_EQ(controller.isHeartbeatEnabled(), value);
        EXPECT_EQ(engine.isHeartbeatEnabled(), value);
        // The signals do not follow the saving rule: both fire once at every step, even when the
        // value stays the same and no command is sent.
        ASSERT_EQ(changed.count(), 1);
        EXPECT_EQ(changed.at(0).at(0).toBool(), value);
        ASSERT_EQ(redraw.count(), 1);
        EXPECT_EQ(redraw.at(0).at(0).toInt(), Enums::STATE_CONNECTED);
    }
}

TEST_F(ConnectCommands, SavedPasswordsAreDeletedAndTheListsReload)
{
    QmlExecutor controller(&engine, nullptr);
    QSignalSpy reload(&engine, &Executor::updateProfilesList);
    // The deletion is answered with an error, and the profile list must reload all the same.
    engine.answer(30, -1006);
    controller.deleteSavedPassword(QStringLiteral("Офис"));
    // No worker runs in this test, so the command has to be sent within the call itself and can be
    // checked at once.
    ASSERT_EQ(engine.commands(30).size(), 1u);
    EXPECT_EQ(engine.commands(30)[0].text(PT_OWNER_ACCOUNT), "Офис");
    EXPECT_EQ(reload.count(), 1);
    controller.deleteAllSavedPassword();
    ASSERT_EQ(engine.commands(31).size(), 1u);
    // Deleting all passwords is a command of its own and carries no profile name or other
    // argument.
    EXPECT_TRUE(engine.commands(31)[0].bag.strings.empty());
    EXPECT_TRUE(engine.commands(31)[0].bag.numbers.empty());
    EXPECT_EQ(reload.count(), 2);
}

TEST(IntegrityOnRequest, ResultReachesTheWindowOnItsThread)
{
    vrt::test::TempDir dir;
    vrt::test::DatagramPeer service;
    RecordingEngine engine(guitest::quickOptions(dir, Executor::kNoWorker, service.name()));
    QmlExecutor controller(&engine, nullptr);
    QSignalSpy finished(&controller, &QmlExecutor::integrityCheckFinished);
    QSignalSpy shown(&controller, &QmlExecutor::showMessage);
    for (const auto &[status, result] : std::vector<std::pair<std::string, int>>{{"1901", 1901}, {"0", 0}}) {
        // The closing reply carries a status as four raw bytes of an int32 in the machine's byte
        // order, while the result of the check itself travels as text in the reply before it. The
        // closing status is 0 in both rounds, so the differing results come from the text.
        const int32_t done = 0;
        service.script(COMMAND_CHECK_INTEGRITY_TYPE,
                       {{REPLY_FINISH_CHECK_CHECKSUMS, status},
                        {REPLY_FINISH_TYPE, std::string(reinterpret_cast<const char *>(&done), 4)}});
        finished.clear();
        shown.clear();
        controller.startIntegrityCheck();
        // The result arrives later through the event loop, which spinUntil() keeps running; a
        // plain check after the call could come too early.
        ASSERT_TRUE(spinUntil([&] { return finished.count() == 1; })) << status;
        EXPECT_EQ(finished.at(0).at(0).toInt(), result);
        // Result 1901 must bring up one error message and set the same text as the connect
        // message; result 0 is reported by the signal alone.
        if (result != 0) {
            ASSERT_EQ(shown.count(), 1);
            EXPECT_EQ(shown.at(0).at(0).toString(), QStringLiteral("Error"));
            EXPECT_EQ(shown.at(0).at(1).toString(), QString::fromStdString(vrt::messages::error_string(result)));
            EXPECT_EQ(controller.connectMessage(), QString::fromStdString(vrt::messages::error_string(result)));
        } else {
            EXPECT_EQ(shown.count(), 0);
        }
    }
}

TEST_F(ConnectCommands, AnswersReachTheWaitingPrompt)
{
    QmlExecutor controller(&engine, nullptr);
    struct Case {
        const char *what;
        std::function<void()> answer;
        int result;
        std::string value;
    };
    const std::vector<Case> cases = {
        {"password", [&] { controller.setImportConfigPassword(QStringLiteral("пароль")); }, 0, "пароль"},
        {"refused", [&] { controller.rejectPasswordDialog(); }, -3000, ""},
    };
    for (const auto &c : cases) {
        // The connection lasts as long as this object, so it ends with each pass. Without it the
        // handler of an earlier case would answer the next question as well.
        QObject context;
        QObject::connect(&engine, &Executor::requireStringValue, &context, [&] { c.answer(); });
        std::string value;
        // The answer is given from inside the handler of the engine's own question, so it may come
        // before the engine starts to wait and must not be lost. A refusal gives -3000 and leaves
        // the value empty.
        EXPECT_EQ(engine.askStringValue(value, "t", "p", true, false, QString()), c.result) << c.what;
        EXPECT_EQ(value, c.value) << c.what;
    }

    struct EntropyCase {
        const char *what;
        std::function<void()> answer;
        int result;
    };
    // Each way to end the entropy dialog has its own result: 0 for a seed, -3000 for a cancel, the
    // same as a refused password, 4000 for an import and -1602 for a failure.
    const std::vector<EntropyCase> entropy = {
        {"ready", [&] { controller.entropyReady(QByteArray("seed")); }, 0},
        {"cancelled", [&] { controller.entropyCanceled(); }, -3000},
        {"imported", [&] { controller.entropyImported(); }, 4000},
        {"failed", [&] { controller.entropyFailed(); }, -1602},
    };
    for (const auto &c : entropy) {
        QObject context;
        QObject::connect(&engine, &Executor::getEntropy, &context, [&] { c.answer(); });
        std::string seed;
        EXPECT_EQ(engine.generateEntropy(seed, 4), c.result) << c.what;
    }

    // A message waits for the user's acknowledgement.
    QObject context;
    QObject::connect(&engine, &Executor::showMessage, &context, [&] { controller.userAction(); });
    EXPECT_EQ(engine.displayMessage("text", 6), 0);
}

// Every answer the prompt dialogs send reaches a slot of the controller: a
// name the controller lacks would leave the engine's question unanswered
// (the dialogs only log it).
// The QML controller singleton drives the process's engine of the moment:
// once the engine it drove is deleted and another made, it relays the new
// one's signals (a home and /tmp of the test's own: the controller makes
// the GUI user's files).
TEST(QmlControllerSingleton, FollowsTheEngineOfTheMoment)
{
    if (getuid() != 0 || !vrt::test::canIsolate())
        GTEST_SKIP() << "needs root and namespaces";
    EXPECT_EQ(vrt::test::runIsolated({"/root", "/tmp", "/dev/shm"}, [] {
                  vrt::test::TempDir dir;
                  // The second round is the real check: a controller still tied to the engine
                  // deleted in the first would see none of the new engine's signals.
                  for (int round = 0; round < 2; ++round) {
                      Executor *engine = Executor::instance(guitest::quickOptions(dir, Executor::kNoWorker));
                      auto *controller = qobject_cast<QmlExecutor *>(QmlExecutor::instance(nullptr, nullptr));
                      ASSERT_NE(controller, nullptr);
                      emit engine->changeConnectState(Enums::STATE_CONNECTED);
                      EXPECT_EQ(controller->connectionState(), Enums::STATE_CONNECTED) << "round " << round;
                      // Ending the round in the free state means that a leftover "connected"
                      // cannot satisfy the first check of the next round.
                      emit engine->changeConnectState(Enums::STATE_FREE);
                      EXPECT_EQ(controller->connectionState(), Enums::STATE_FREE) << "round " << round;
                      // Only after this does Executor::instance() make a new engine in the next
                      // round.
                      Executor::deleteInstance();
                  }
              }),
              0);
}

TEST(DialogAnswers, EverySlotTheDialogsCallIsTheControllers)
{
    // Captures the name that follows either host.answer(" or controller. in the QML text. For
    // example, controller.entropyReady( gives entropyReady. A name put together at run time would
    // not be found this way.
    const QRegularExpression called(QStringLiteral("(?:host\\.answer\\(\"|controller\\.)(\\w+)"));
    QStringList missing;
    int names = 0;
    QDirIterator files(QStringLiteral(":/Dialogs"), {QStringLiteral("*.qml")}, QDir::Files);
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        const QString source = QString::fromUtf8(file.readAll());
        for (auto match = called.globalMatch(source); match.hasNext();) {
            const QString name = match.next().captured(1);
            ++names;
            bool found = false;
            const QMetaObject &meta = QmlExecutor::staticMetaObject;
            // The QML text gives a bare name without parameter types, so the methods are compared
            // one by one by name instead of being looked up by signature.
            for (int i = 0; i < meta.methodCount() && !found; ++i)
                found = QString::fromLatin1(meta.method(i).name()) == name;
            // The pattern also catches properties read from the controller, so a name is missing
            // only if it is neither a method nor a property. Each missing name is listed once.
            if (!found && meta.indexOfProperty(name.toLatin1().constData()) < 0 && !missing.contains(name))
                missing << name;
        }
    }
    // With no dialog files found, nothing could be missing and the test would pass empty; the
    // count of matches, repeats included, guards against that.
    EXPECT_GT(names, 10) << "the dialogs were not found among the resources";
    EXPECT_TRUE(missing.isEmpty()) << missing.join(", ").toStdString();
}

// The new-password policy comes from the built-in policy query only, off
// the GUI thread: the call answers at once with the policy known so far,
// the service's answer follows in passwordPolicyChanged, and an unusable
// answer keeps the defaults.
TEST_F(ConnectCommands, PasswordPolicyFromTheConfigurationService)
{
    QmlExecutor controller(&engine, nullptr);
    QSignalSpy changed(&controller, &QmlExecutor::passwordPolicyChanged);
    // The answer packs two values: all but the last digit, then the last digit. So 81 gives {8, 1}
    // and 120 gives {12, 0}. Negative numbers, 7 and 1, which leave 0 in front, and 82, whose last
    // digit is neither 0 nor 1, all give the default {6, 1}.
    struct Case {
        int answer;
        QList<int> policy;
    } cases[] = {{81, {8, 1}}, {120, {12, 0}}, {-14, {6, 1}}, {7, {6, 1}}, {82, {6, 1}}, {1, {6, 1}}};
    QList<int> known{6, 1};
    for (const Case &c : cases) {
        engine.answer(38, c.answer);
        changed.clear();
        // The call returns the policy of the previous round, because its own query has not been
        // answered yet. After {12, 0} the unusable -14 therefore still returns {12, 0} here, and
        // only then does the policy go back to {6, 1}.
        EXPECT_EQ(controller.dsk_password_policy(), known) << c.answer;
        ASSERT_TRUE(spinUntil([&] { return !changed.isEmpty(); })) << c.answer;
        EXPECT_EQ(controller.passwordPolicy(), c.policy) << c.answer;
        known = c.policy;
    }
    const auto sent = engine.commands(38);
    // Each call sent exactly one query, the unusable answers included: none was repeated.
    ASSERT_EQ(sent.size(), std::size(cases));
    for (const Command &c : sent)
        EXPECT_EQ(c.text(PT_POLICY_COMMAND), vrt::settings::kPasswordPolicyQuery);

    // A service that holds the query: the GUI thread goes on, a second ask
    // while it waits sends nothing more, and the late answer still comes.
    std::promise<void> release;
    // The callback is stored as a copyable function, and a plain future cannot be copied; a shared
    // one can.
    std::shared_future<void> released = release.get_future().share();
    engine.answer(38, 101, [released](UserInterface::HUI::ParameterBag &) { released.wait(); });
    changed.clear();
    EXPECT_EQ(controller.dsk_password_policy(), known);
    bool ticked = false;
    // The timer can fire only if the event loop of this thread runs, so the tick proves that the
    // held query does not block it.
    QTimer::singleShot(0, [&] { ticked = true; });
    EXPECT_TRUE(spinUntil([&] { return ticked; }));
    EXPECT_EQ(controller.dsk_password_policy(), known);
    EXPECT_TRUE(changed.isEmpty());
    // Must happen before the test ends, as the thread that carries the query waits in the callback
    // until then.
    release.set_value();
    ASSERT_TRUE(spinUntil([&] { return !changed.isEmpty(); }));
    // The late answer 101 splits into 10 and 1.
    EXPECT_EQ(controller.passwordPolicy(), (QList<int>{10, 1}));
    // Six queries from the table and one from the held round: the second call made while waiting
    // added none.
    EXPECT_EQ(engine.commands(38).size(), std::size(cases) + 1);
}

} // namespace connect_commands_test
