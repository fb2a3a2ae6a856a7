// The GUI engine's worker against a scripted VPN service, and its prompts
// answered from the GUI thread while a test thread asks.
#include "Executor.h"

#include "datagram_peer.h"
#include "executor_test_util.h"
#include "test_util.h"

#include "hui/codes.h"
#include "messages/error_codes.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include <gtest/gtest.h>

#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace executor_worker_test {

using UserInterface::HUI;
using vrt::test::DatagramPeer;
using vrt::test::TempDir;
using namespace executor_test;

namespace {

// Builds one session as the raw bytes of session_state, the payload that sessions() puts into a
// state reply. The heartbeat argument travels in the quality field, which is where the tests
// expect Executor::heartbeat() to get it from.
std::string stateRecord(int status, const std::string &name, int heartbeat, const std::string &owner = "root")
{
    // Zeroing the record first lets strncpy stop one byte short of each field: a name that is too
    // long is cut and still ends in a zero byte.
    session_state record{};
    std::strncpy(record.serverAddress, "192.0.2.1", sizeof record.serverAddress - 1);
    std::strncpy(record.accountName, name.c_str(), sizeof record.accountName - 1);
    std::strncpy(record.ownerName, owner.c_str(), sizeof record.ownerName - 1);
    record.status = status;
    record.quality = heartbeat;
    // The explicit length keeps the zero bytes inside the record; a plain C string conversion
    // would end at the first of them.
    return std::string(reinterpret_cast<const char *>(&record), sizeof record);
}

// The engine with the connect command scripted: the real one needs the
// whole system, the statistics and disconnect go to the scripted service.
class Engine : public Executor {
public:
    // The worker starts once the test has its eyes on the engine.
    explicit Engine(Options o) : Executor([&] {
                                     o.flags |= kNoWorker;
                                     return o;
                                 }())
    {
        listenToTls();
    }
    // The threads have to end here and not in the base destructor: by then onConnect, seenLock and
    // connects are already destroyed, and a worker still inside runCommand would use them.
    ~Engine() override
    {
        stopProcThread();
        stopClients();
    }

    // Stands in for the connect and returns its result code, 0 being success. It runs on the
    // thread that executes the command, without a lock, so assign it before startProcThread().
    std::function<int(ParameterBag &)> onConnect = [](ParameterBag &) { return 0; };
    // Runs right after the real disconnect command and before its result is returned, so a test
    // can change the scripted sessions before the worker asks for them again.
    std::function<void()> afterDisconnect = [] {};
    // Guards connects, which the worker appends to while the test thread reads it.
    std::mutex seenLock;
    // A copy of the bag of each connect in order, taken before onConnect runs.
    std::vector<HUI::ParameterBag> connects;

    using Executor::storedPasswordSize;
    using Executor::storedPinSize;
    using Executor::storedProfileName;
    // Lets a scripted connect poll for a cancel, as a long running connect has to.
    bool cancelled() const { return cancelFlag.load(); }

protected:
    int runCommand(int number, ParameterBag &bag) override
    {
        // Command 1 is the connect and does not reach the base class. The bag is recorded before
        // onConnect is called, so a test can see a connect that is still in progress.
        if (number == 1) {
            {
                // The inner block releases the lock before onConnect runs; a connect that blocks
                // would otherwise also block a test that looks at connects.
                std::lock_guard<std::mutex> lock(seenLock);
                connects.push_back(bag);
            }
            return onConnect(bag);
        }
        // Every other command runs for real against the scripted service. Number 2 is the
        // disconnect, and its hook runs whatever the result was.
        const int result = Executor::runCommand(number, bag);
        if (number == 2)
            afterDisconnect();
        return result;
    }
};

// What the window saw, in order, on the GUI thread.
struct Window : QObject {
    std::vector<int> states;
    std::vector<std::pair<QString, int>> messages;
    std::vector<int> heartbeats;
    std::vector<int> icBlocks;
    // Passing this as the context makes Qt queue signals from the worker to the thread the window
    // lives in. The vectors therefore need no lock, but they fill only while that thread processes
    // events. Declare the window after the engine, so that it is destroyed first and its
    // connections are gone before the engine stops.
    void watch(Executor &engine)
    {
        connect(&engine, &Executor::changeConnectState, this, [this](int s) { states.push_back(s); });
        connect(&engine, &Executor::changeConnectMessage, this,
                [this](QString text, int type) { messages.emplace_back(text, type); });
        connect(&engine, &Executor::changeHeartbeat, this, [this](int h) { heartbeats.push_back(h); });
        connect(&engine, &Executor::updateIcBlockStatus, this, [this](int s) { icBlocks.push_back(s); });
    }
};

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static int counter = 0;
        // A named semaphore is visible to the whole system. The process id keeps parallel test
        // runs apart and the counter keeps the tests of one run apart, for example
        // "/vrt_gui_sem_4711_0" and then "/vrt_gui_sem_4711_1".
        semaphore = "/vrt_gui_sem_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
        // The starting point for each test: statistics report no session and a disconnect
        // succeeds. Tests script over this where they need something else.
        noSessions();
        service.script(COMMAND_DISCONNECT_TYPE, {{REPLY_FINISH_TYPE, le32(0)}});
    }
    // Without the unlink the name would outlive the process. Unlinking removes just the name, so
    // it does no harm that PromptTest's engine still exists at this point.
    void TearDown() override { sem_unlink(semaphore.c_str()); }

    Executor::Options options(unsigned flags = 0)
    {
        Executor::Options o = scriptedOptions(service.name(), configService.name(), tlsService.name(), semaphore, dir);
        // Replaces whatever flags scriptedOptions() set; the argument is the full set and not an
        // addition. Engine then adds kNoWorker on its own copy.
        o.flags = flags;
        return o;
    }
    void noSessions() { service.script(COMMAND_STATS_TYPE, {{REPLY_FINISH_TYPE, le32(0)}}); }
    // Scripts the answer to a statistics request: one state reply for each record, then the finish
    // reply that ends the answer. A negative finish value makes the request itself fail, with or
    // without records.
    void sessions(std::vector<std::string> records, int finish = 0)
    {
        std::vector<std::pair<int32_t, std::string>> answers;
        for (auto &r : records)
            answers.emplace_back(REPLY_STATE_TYPE, r);
        answers.emplace_back(REPLY_FINISH_TYPE, le32(finish));
        service.script(COMMAND_STATS_TYPE, answers);
    }
    size_t framesOf(int code) const
    {
        size_t n = 0;
        // The comparison adds 1 or 0. Frames pile up for the whole test, so a test that repeats a
        // step has to compare with an earlier count.
        for (const auto &f : service.frames())
            n += f.code == code;
        return n;
    }

    // The engines are destroyed before these members, as locals of a test body or as a member of
    // the derived fixture, so the directory and the scripted peers outlive every engine that uses
    // them.
    TempDir dir;
    DatagramPeer service;
    DatagramPeer configService;
    DatagramPeer tlsService;
    std::string semaphore;
};

TEST_F(EngineTest, ConnectConnectedDisconnectFree)
{
    Engine engine(options());
    Window window;
    window.watch(engine);
    engine.onConnect = [this](HUI::ParameterBag &) {
        // The scripted connect only returns success. The engine learns that it is connected from
        // the next statistics answer, which now holds a session with status 2.
        sessions({stateRecord(2, "office", 1)});
        return 0;
    };
    engine.afterDisconnect = [this] { noSessions(); };
    engine.startProcThread();

    engine.ExecuteConnect("office", "secret", "1234", true, true, 3);
    // Waits for state 1, set by the connect, and state 2, taken from the statistics.
    ASSERT_TRUE(spinUntil([&] { return window.states.size() >= 2; }));
    EXPECT_EQ(engine.currentConnectionName(), "office");
    EXPECT_EQ(engine.getCurrentSession().size(), 1u);
    EXPECT_EQ(std::string(engine.currentSessionRecord().accountName), "office");

    engine.ExecuteDisconnect();
    ASSERT_TRUE(spinUntil([&] { return window.states.size() >= 4; }));
    // The full path is connecting 1, connected 2, disconnecting 3 and free 0, each reported once
    // although the worker keeps polling. The extra parentheses keep the macro from splitting the
    // list at its commas.
    EXPECT_EQ(window.states, (std::vector<int>{1, 2, 3, 0}));
    // The current name goes with the session, while the stored profile name checked below stays
    // for a later test connect.
    EXPECT_EQ(engine.currentConnectionName(), "");
    EXPECT_GE(framesOf(COMMAND_DISCONNECT_TYPE), 1u);
    EXPECT_TRUE(window.messages.empty());

    // What the connect carried, and what stays of it.
    std::lock_guard<std::mutex> lock(engine.seenLock);
    ASSERT_EQ(engine.connects.size(), 1u);
    const HUI::ParameterBag &bag = engine.connects[0];
    EXPECT_EQ(bag.getStrValue(UserInterface::PT_ACCOUNT_NAME), "office");
    EXPECT_EQ(bag.getStrValue(UserInterface::PT_PASSWORD), "secret");
    EXPECT_EQ(bag.getStrValue(UserInterface::PT_PIN), "1234");
    // Saving both secrets and the index 3 were passed to ExecuteConnect, so each shows up as a
    // parameter. The next test checks that most of these do not leak into a test connect.
    for (int id : {UserInterface::PT_SAVE_PASSWORD, UserInterface::PT_SAVE_PIN, UserInterface::PT_OFFER_SAVE,
                   UserInterface::PT_CONNECTION_INDEX})
        EXPECT_TRUE(bag.isParamExists(id)) << id;
    // The password and PIN are handed over in the bag and then wiped from the engine; the copy
    // recorded here is the test's own.
    EXPECT_EQ(engine.storedPasswordSize(), 0u);
    EXPECT_EQ(engine.storedPinSize(), 0u);
    EXPECT_EQ(engine.storedProfileName(), "office");
}

TEST_F(EngineTest, TestConnectReusesTheProfileOnly)
{
    Engine engine(options());
    Window window;
    window.watch(engine);
    engine.startProcThread();
    engine.ExecuteConnect("office", "secret", "1234", true, true, 3);
    ASSERT_TRUE(spinUntil([&] {
        std::lock_guard<std::mutex> lock(engine.seenLock);
        return engine.connects.size() == 1;
    }));
    // The bag is recorded before the connect returns, so a count of 1 does not yet mean that the
    // engine has dropped the password. This waits for that before the second connect is asked for.
    ASSERT_TRUE(spinUntil([&] { return engine.storedPasswordSize() == 0; }));
    engine.ExecuteTestConnect();
    ASSERT_TRUE(spinUntil([&] {
        std::lock_guard<std::mutex> lock(engine.seenLock);
        return engine.connects.size() == 2;
    }));
    std::lock_guard<std::mutex> lock(engine.seenLock);
    const HUI::ParameterBag &bag = engine.connects[1];
    EXPECT_EQ(bag.getStrValue(UserInterface::PT_ACCOUNT_NAME), "office");
    // Neither the secrets nor the choices made for the first connect may be carried over; only the
    // account name is.
    for (int id : {UserInterface::PT_PASSWORD, UserInterface::PT_PIN, UserInterface::PT_SAVE_PASSWORD,
                   UserInterface::PT_SAVE_PIN, UserInterface::PT_CONNECTION_INDEX})
        EXPECT_FALSE(bag.isParamExists(id)) << id;
}

TEST_F(EngineTest, FailedConnects)
{
    struct Case {
        int result;
        bool shown;
    };
    // Both codes fail the connect in the same way, but -1004 brings a message and -1055 stays
    // silent. Each case gets an engine of its own, stopped at the end of the round before c goes
    // away.
    for (const auto &c : std::vector<Case>{{-1004, true}, {-1055, false}}) {
        Engine engine(options());
        Window window;
        window.watch(engine);
        engine.onConnect = [&](HUI::ParameterBag &) { return c.result; };
        engine.startProcThread();
        engine.ExecuteConnect("office", "", "", false, false, -1);
        ASSERT_TRUE(spinUntil([&] { return window.states.size() >= 3; })) << c.result;
        // Failed, then free at the next cycle without a failure.
        EXPECT_EQ(window.states, (std::vector<int>{1, 5, 0})) << c.result;
        if (c.shown) {
            ASSERT_EQ(window.messages.size(), 1u);
            EXPECT_EQ(window.messages[0].first.toStdString(), vrt::messages::titled_error_string(c.result));
            // A failed connect is shown with the titled text and message type -1.
            EXPECT_EQ(window.messages[0].second, -1);
        } else {
            EXPECT_TRUE(window.messages.empty());
        }
    }
}

TEST_F(EngineTest, ServiceFailureRepeatsEachCycleAndBlocksIntegrity)
{
    // No records and a finish value of -1032: it is the statistics request that fails here, not a
    // connect.
    sessions({}, -1032);
    Engine engine(options());
    Window window;
    window.watch(engine);
    engine.startProcThread();
    // Two of each prove that message and block status are sent again in each failing cycle, while
    // state 5 is reported once because it does not change.
    ASSERT_TRUE(spinUntil([&] { return window.messages.size() >= 2 && window.icBlocks.size() >= 2; }));
    EXPECT_EQ(window.states, (std::vector<int>{5}));
    // This path uses the plain error text, unlike a failed connect, which uses the titled one.
    EXPECT_EQ(window.messages[0].first.toStdString(), vrt::messages::error_string(-1032));
    EXPECT_EQ(window.messages[1].first, window.messages[0].first);
    EXPECT_EQ(window.icBlocks[0], -1032);
}

TEST_F(EngineTest, SessionStatesSettleByPriority)
{
    struct Case {
        std::vector<int> statuses;
        int state;
    };
    const std::vector<Case> cases = {
        {{1, 3}, 3}, {{2, 4}, 4}, {{2, 1}, 1}, {{2}, 2}, {{4, 3, 2}, 3},
    };
    for (const auto &c : cases) {
        std::vector<std::string> records;
        for (int s : c.statuses)
            records.push_back(stateRecord(s, "p" + std::to_string(s), 0));
        sessions(records);
        Engine engine(options());
        Window window;
        window.watch(engine);
        engine.startProcThread();
        ASSERT_TRUE(spinUntil([&] { return !window.states.empty(); })) << c.state;
        // The first reported state counts, so the engine must settle all records of one answer
        // before it reports and may not pass through the states of single records.
        EXPECT_EQ(window.states.front(), c.state);
    }
}

TEST_F(EngineTest, HeartbeatReportingCanBeSwitchedOff)
{
    for (bool reporting : {true, false}) {
        // The round before left a session in the script; without this reset the second engine
        // would start out connected.
        noSessions();
        Engine engine(options());
        engine.enableHeartbeat(reporting);
        EXPECT_EQ(engine.isHeartbeatEnabled(), reporting);
        Window window;
        window.watch(engine);
        engine.startProcThread();
        sessions({stateRecord(2, "office", 2)});
        // The getter has to reach 2 in both rounds: switching the reporting off silences the
        // signal but the value is still tracked.
        ASSERT_TRUE(spinUntil([&] { return engine.heartbeat() == 2 && !window.states.empty(); }));
        // A heartbeat signal may still be queued when the wait above ends. Delivering it now keeps
        // the empty check from passing too early.
        QCoreApplication::processEvents();
        if (reporting)
            EXPECT_EQ(window.heartbeats, std::vector<int>{2});
        else
            EXPECT_TRUE(window.heartbeats.empty());
    }
}

TEST_F(EngineTest, CancelConnectByState)
{
    // Free: nothing to cancel, nothing sent.
    {
        Engine engine(options(Executor::kNoWorker));
        EXPECT_EQ(engine.CancelConnect(), -1);
        EXPECT_EQ(framesOf(COMMAND_DISCONNECT_TYPE), 0u);
    }
    // Connecting: disconnecting at once, the engine's connect is cancelled,
    // and the GUI sends nothing itself.
    {
        Engine engine(options());
        Window window;
        window.watch(engine);
        std::atomic<bool> sawCancel{false};
        std::atomic<int> shown{0};
        QObject::connect(&engine, &Executor::showMessage, &window, [&] { ++shown; });
        std::atomic<bool> inConnect{false};
        engine.onConnect = [&](HUI::ParameterBag &) {
            // The connect's own password prompt shows the retry.
            engine.displayMessage("Wrong password", 4);
            engine.displayMessage("Неверный пароль", 4);
            inConnect = true;
            while (!engine.cancelled())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // The last access to the test's locals; what follows is the return of the cancel code
            // -3000 to the worker.
            sawCancel = true;
            return -3000;
        };
        engine.startProcThread();
        engine.ExecuteConnect("office", "", "", false, false, -1);
        ASSERT_TRUE(spinUntil([&] { return inConnect.load(); }));
        EXPECT_EQ(engine.connectionState(), 1);
        EXPECT_EQ(engine.CancelConnect(), 0);
        // The state changes within CancelConnect itself, while the connect may still be running,
        // so the window does not wait for the worker.
        EXPECT_EQ(engine.connectionState(), 3);
        ASSERT_TRUE(spinUntil([&] { return sawCancel.load(); }));
        EXPECT_EQ(framesOf(COMMAND_DISCONNECT_TYPE), 0u);
        EXPECT_EQ(shown.load(), 0);
    }
    // Connected or reconnecting: a disconnect of everything.
    for (int status : {2, 4}) {
        sessions({stateRecord(status, "office", 0)});
        Engine engine(options());
        engine.startProcThread();
        ASSERT_TRUE(spinUntil([&] { return engine.connectionState() == status; }));
        // The peer keeps the frames of the earlier round, so only a count above this one shows a
        // new disconnect.
        const size_t before = framesOf(COMMAND_DISCONNECT_TYPE);
        EXPECT_EQ(engine.CancelConnect(), 0);
        ASSERT_TRUE(spinUntil([&] { return framesOf(COMMAND_DISCONNECT_TYPE) > before; })) << status;
    }
}

// ---- prompts ----

class PromptTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        // No worker runs, so the only questions are those the tests ask, and no status polling
        // mixes in.
        engine = std::make_unique<Engine>(options(Executor::kNoWorker));
    }
    std::unique_ptr<Engine> engine;
    // The context for handlers that stay for a whole test. It is declared after engine and so
    // destroyed first, which cuts the connections before the engine goes.
    QObject gui;
};

TEST_F(PromptTest, PasswordPinAndTextPrompts)
{
    struct Case {
        const char *what;
        bool refuse;
        std::function<int(Engine &, std::string &)> ask;
        int result;
    };
    const std::vector<Case> cases = {
        {"password", false, [](Engine &e, std::string &v) { return e.askPassword(v, "", false, false, 3); }, 0},
        {"password refused", true, [](Engine &e, std::string &v) { return e.askPassword(v, "", false, false, 3); },
         -3000},
        {"PIN", false, [](Engine &e, std::string &v) {
             bool store = true;
             return e.askPin(v, store, "Token");
         },
         0},
        {"PIN refused", true, [](Engine &e, std::string &v) {
             bool store = false;
             return e.askPin(v, store, "Token");
         },
         -3000},
        {"key password", false, [](Engine &e, std::string &v) {
             bool store = false;
             return e.askKeyPassword(v, store, "key", false, false, 2, true);
         },
         0},
        {"user password", false, [](Engine &e, std::string &v) {
             bool store = false;
             return e.askUserPassword(v, store, "login", false, false, 2);
         },
         0},
    };
    // All prompts of this test share one pair of answers: setProfilePassword() with the text, or
    // rejectPassword(), which the asking call returns as -3000.
    const auto answer = [this](bool refuse) {
        if (refuse)
            engine->rejectPassword();
        else
            engine->setProfilePassword("typed");
    };
    for (const auto &c : cases) {
        // A fresh context for each case drops the handlers at the end of the round. If they
        // stayed, the next question would be answered several times, through references to a case
        // that is over.
        QObject context;
        QObject::connect(engine.get(), &Executor::requirePin, &context, [&] { answer(c.refuse); });
        QObject::connect(engine.get(), &Executor::requireStringValue, &context, [&] { answer(c.refuse); });
        QObject::connect(engine.get(), &Executor::requireKeyPassword, &context, [&] { answer(c.refuse); });
        QObject::connect(engine.get(), &Executor::requireUserPassword, &context, [&] { answer(c.refuse); });
        std::string value = "before";
        // The question blocks its caller until it is answered, so it is asked on another thread
        // while this one handles the signal and replies.
        const int result = askFromThread([&] { return c.ask(*engine, value); });
        EXPECT_EQ(result, c.result) << c.what;
        if (!c.refuse) {
            EXPECT_EQ(value, "typed") << c.what;
        }
    }
}

TEST_F(PromptTest, NewKeyPasswordLeftEmptyIsACancel)
{
    // The fourth argument of askKeyPassword, true here, selects the prompt for a new password,
    // which has a signal of its own. An empty text counts as refusal there: the result is -3000
    // and the caller's value stays "old".
    QObject::connect(engine.get(), &Executor::requireNewKeyPassword, &gui,
                     [this] { engine->setProfilePassword(""); });
    std::string value = "old";
    bool store = false;
    EXPECT_EQ(askFromThread([&] { return engine->askKeyPassword(value, store, "key", true, false, 0, true); }),
              -3000);
    EXPECT_EQ(value, "old");
    EXPECT_EQ(engine->storedPasswordSize(), 0u);
    EXPECT_TRUE(engine->getShowSaveLabel());
}

TEST_F(PromptTest, ConcurrentPromptsEachGetTheirOwnAnswer)
{
    // The window answers each question with a text of its own prompt.
    QObject::connect(engine.get(), &Executor::requireStringValue, &gui,
                     [this](QString, QString prompt) { engine->setProfilePassword("answer " + prompt.toStdString()); });
    // Whether the two questions really overlap depends on scheduling, so the test repeats. A mixed
    // up reply would show at once, for example as "answer second" in first.
    for (int round = 0; round < 20; ++round) {
        std::string first;
        std::string second;
        std::atomic<int> done{0};
        std::thread a([&] {
            engine->askPassword(first, "first", false, false, 0);
            ++done;
        });
        std::thread b([&] {
            engine->askPassword(second, "second", false, false, 0);
            ++done;
        });
        // The signals are handled on this thread, so it has to process events until both are
        // answered. Joining first would block the very thread that replies.
        ASSERT_TRUE(spinUntil([&] { return done.load() == 2; }));
        a.join();
        b.join();
        EXPECT_EQ(first, "answer first");
        EXPECT_EQ(second, "answer second");
    }
}

TEST_F(PromptTest, YesNoAndMessages)
{
    struct Case {
        QString answer;
        int result;
    };
    // The match is exact: "Yes" with a capital counts as no. A timeout is told apart from a no by
    // -1.
    for (const auto &c : std::vector<Case>{{"yes", 1}, {"no", 0}, {"Yes", 0}, {"timeout", -1}}) {
        QObject context;
        QObject::connect(engine.get(), &Executor::askYesNoShow, &context,
                         [&] { engine->setYesNoDlgResult(c.answer); });
        EXPECT_EQ(askFromThread([&] { return engine->askYesNo("sure?", false); }), c.result)
            << c.answer.toStdString();
    }

    // A message box open: a question is refused as busy, shown nowhere.
    std::atomic<bool> shown{false};
    QObject::connect(engine.get(), &Executor::showMessage, &gui, [&] { shown = true; });
    int asked = 0;
    QObject::connect(engine.get(), &Executor::askYesNoShow, &gui, [&] { ++asked; });
    std::atomic<bool> closed{false};
    std::thread box([&] {
        engine->displayMessage("Wrong password", 4);
        closed = true;
    });
    ASSERT_TRUE(spinUntil([&] { return shown.load(); }));
    // Asked from this thread while the box thread still waits. It has to return -2 at once, since
    // the call that closes the box comes after it.
    EXPECT_EQ(engine->askYesNo("another?", false), -2);
    engine->resetWaitUserAction();
    ASSERT_TRUE(spinUntil([&] { return closed.load(); }));
    box.join();
    EXPECT_EQ(asked, 0);

    // Debug level only goes to the log.
    shown = false;
    EXPECT_EQ(engine->displayMessage("details", 7), 0);
    // Gives a signal that was queued by mistake the chance to arrive before the check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(shown);
}

TEST_F(PromptTest, EntropyAnswers)
{
    const QByteArray seed(40, '\x5a');
    struct Case {
        std::function<void()> answer;
        int result;
        std::string seed;
    };
    // Just the ready answer writes the output. Importing is no failure but has its own positive
    // code, 4000, so a caller that tests only for negative values would take the untouched output
    // for a seed.
    const std::vector<Case> cases = {
        {[&] { engine->setEntropyReady(seed); }, 0, seed.toStdString()},
        {[&] { engine->setEntropyCanceled(); }, -3000, "untouched"},
        {[&] { engine->setEntropyFailed(); }, -1602, "untouched"},
        {[&] { engine->setEntropyImported(); }, 4000, "untouched"},
    };
    for (const auto &c : cases) {
        QObject context;
        int version = 0;
        QObject::connect(engine.get(), &Executor::getEntropy, &context, [&](int v) {
            version = v;
            c.answer();
        });
        std::string out = "untouched";
        EXPECT_EQ(askFromThread([&] { return engine->generateEntropy(out, 4); }), c.result);
        EXPECT_EQ(out, c.seed);
        EXPECT_EQ(version, 4);
    }
}

TEST_F(PromptTest, QuittingEndsTheQuestionsTheGuiThreadWaitsOn)
{
    // The application ends (a termination signal) while the GUI thread
    // itself waits for an answer, as it does for a question of the window's
    // own call such as the entropy seed's dialog of a first start: the wait
    // ends, refused, or the program never does. Should it not, the window's
    // own refusal comes after two minutes and the case fails.
    struct Case {
        const char *what;
        std::function<int()> ask;
        int result;
        std::function<void()> refuse;
    };
    std::string text;
    HUI::ParameterBag bag;
    const std::vector<Case> cases = {
        {"entropy seed", [&] { return engine->generateEntropy(text, 4); }, -3000,
         [&] { engine->setEntropyCanceled(); }},
        {"password", [&] { return engine->askPassword(text, "", false, false, 3); }, -3000,
         [&] { engine->rejectPassword(); }},
        {"yes or no", [&] { return engine->askYesNo("sure?", false); }, 0,
         [&] { engine->setYesNoDlgResult("no"); }},
        {"message", [&] { return engine->displayMessage("Failed", 4); }, 0, [&] { engine->resetWaitUserAction(); }},
        {"key storage", [&] { return engine->fillImportedProfileParams(bag, 0x1001000); }, -3000,
         [&] { engine->setKeyStorageInfo("", "", -3000); }},
    };
    for (const auto &c : cases) {
        // The timer can fire only once events are processed, which happens inside the wait of the
        // question asked below. The quit therefore arrives while the question is open and not
        // before it.
        QTimer::singleShot(0, engine.get(), [this] { engine->onApplicationAboutToQuit(); });
        bool refusedByWindow = false;
        QTimer window;
        window.setSingleShot(true);
        QObject::connect(&window, &QTimer::timeout, [&] {
            refusedByWindow = true;
            c.refuse();
        });
        window.start(120000);
        // Called directly on this thread, unlike in the other prompt tests. The results differ by
        // kind: an input ends as cancelled with -3000, a yes or no question as no, and a message
        // simply returns 0.
        EXPECT_EQ(c.ask(), c.result) << c.what;
        EXPECT_FALSE(refusedByWindow) << c.what;
    }
}

// The window's answer reaches the engine in the engine's order of outputs:
// the import opens the device and reads the container by its full name.
TEST_F(PromptTest, DeviceContainerAnswerFillsTheEnginesOutputs)
{
    QObject context;
    QObject::connect(engine.get(), &Executor::requireDeviceContainer, &context,
                     [this] { engine->setDeviceContainer("FS/dev", 5, "work key", "FS/dev/work"); });
    std::string device, container, fqcn;
    int type = -1;
    // Asking through the base class checks the interface the engine code uses, including its order
    // of outputs.
    UserInterface::HUI &asked = *engine;
    EXPECT_EQ(askFromThread([&] { return asked.askDeviceContainer(device, container, fqcn, type); }), 0);
    EXPECT_EQ(device, "FS/dev");
    EXPECT_EQ(container, "work key");
    EXPECT_EQ(fqcn, "FS/dev/work");
    EXPECT_EQ(type, 5);

    // Otherwise both handlers would run for the second question and the earlier one would answer
    // it first.
    QObject::disconnect(engine.get(), &Executor::requireDeviceContainer, &context, nullptr);
    QObject::connect(engine.get(), &Executor::requireDeviceContainer, &context,
                     [this] { engine->rejectDeviceContainer(); });
    EXPECT_EQ(askFromThread([&] { return asked.askDeviceContainer(device, container, fqcn, type); }), -3000);
}

TEST_F(PromptTest, RootCertificateAndImportedProfile)
{
    HUI::ParameterBag bag;
    bag.strings.emplace_back(UserInterface::PT_ACCOUNT_NAME, "p");
    {
        // Its own scope removes this handler before the next one is connected.
        QObject none;
        QObject::connect(engine.get(), &Executor::requireRootCert, &none, [this] { engine->setRootCert(-1); });
        askFromThread([&] { return engine->getRootCertForLogin(bag); });
    }
    // The index -1 means that no certificate was chosen: the parameter is left out instead of
    // being stored as "-1", and the bag keeps its single entry.
    EXPECT_FALSE(bag.isParamExists(UserInterface::PT_ROOT_CERT_INDEX));
    EXPECT_EQ(bag.strings.size(), 1u);

    QObject context;
    QObject::connect(engine.get(), &Executor::requireRootCert, &context, [this] { engine->setRootCert(2); });
    askFromThread([&] { return engine->getRootCertForLogin(bag); });
    EXPECT_EQ(bag.getStrValue(UserInterface::PT_ROOT_CERT_INDEX), "2");

    // A cancelled key storage skips the name question.
    int named = 0;
    QObject::connect(engine.get(), &Executor::requireKeyStorage, &gui,
                     [this] { engine->setKeyStorageInfo("", "", -3000); });
    QObject::connect(engine.get(), &Executor::requireStringValue, &gui, [&] {
        ++named;
        engine->setProfilePassword("renamed");
    });
    HUI::ParameterBag profile;
    EXPECT_EQ(askFromThread([&] { return engine->fillImportedProfileParams(profile, 0x1001000); }), -3000);
    EXPECT_EQ(named, 0);
    // The storage handler still refuses, so a result of 0 shows that this value does not lead to
    // the storage question and goes straight to the name.
    EXPECT_EQ(askFromThread([&] { return engine->fillImportedProfileParams(profile, 0x1000); }), 0);
    EXPECT_EQ(named, 1);
    EXPECT_EQ(profile.getStrValue(UserInterface::PT_ACCOUNT_NAME), "renamed");
}

} // namespace

namespace {

// The number that runEngineCommand() takes for a statistics request; the tests below see it arrive
// as COMMAND_STATS_TYPE.
constexpr int kStatisticsCommand = 4;

struct IntegrityAnswers : QObject {
    std::vector<int> results;
    explicit IntegrityAnswers(Executor &engine)
    {
        connect(&engine, &Executor::integrityChecked, this, [this](int r) { results.push_back(r); });
    }
};

} // namespace

// The integrity check asks on a channel and a thread of its own: the
// calling (GUI) thread goes on at once, and a statistics request the
// service leaves unanswered neither delays the check nor takes its answer.
TEST_F(EngineTest, IntegrityCheckBesideAStalledStatisticsRequest)
{
    // An empty script means that the request is received and recorded but gets no reply.
    service.script(COMMAND_STATS_TYPE, {});
    service.script(COMMAND_CHECK_INTEGRITY_TYPE,
                   {{REPLY_FINISH_TYPE, le32(0)}, {REPLY_FINISH_CHECK_CHECKSUMS, "1032"}});
    Engine engine(options());
    IntegrityAnswers answers(engine);
    engine.startProcThread();
    // Makes sure the worker is already stuck in its request, so that the check really runs beside
    // it.
    ASSERT_TRUE(vrt::test::waitUntil([&] { return framesOf(COMMAND_STATS_TYPE) >= 1; }));

    engine.startIntegrityCheck(false);
    EXPECT_TRUE(engine.integrityCheckRunning());
    // A second request while one runs is served by the running one.
    engine.startIntegrityCheck(false);
    ASSERT_TRUE(spinUntil([&] { return !answers.results.empty(); }));
    EXPECT_EQ(answers.results, std::vector<int>{1032});
    EXPECT_FALSE(engine.integrityCheckRunning());
    EXPECT_EQ(framesOf(COMMAND_CHECK_INTEGRITY_TYPE), 1u);
    std::string statsFrom;
    for (const auto &f : service.frames()) {
        // The wait above guarantees that a statistics frame comes first, so statsFrom is filled
        // when the check's frame is compared. Different senders prove separate channels.
        if (f.code == COMMAND_STATS_TYPE)
            statsFrom = f.from;
        if (f.code == COMMAND_CHECK_INTEGRITY_TYPE) {
            EXPECT_NE(f.from, statsFrom);
        }
    }
}

// A stop ends at once what the engine's threads wait for: the worker's
// command to a service that never answers (300 s), an integrity check the
// service ignores (9 tries of 10 s) and a question to the user. The bound
// below is far under those and is only there so that a fault fails.
TEST_F(EngineTest, StopEndsEveryWaitOfAStalledService)
{
    service.script(COMMAND_STATS_TYPE, {});
    service.script(COMMAND_CHECK_INTEGRITY_TYPE, {});
    Engine engine(options());
    IntegrityAnswers answers(engine);
    // A plain bool is enough, as the handler runs on this thread through the window context.
    bool questionShown = false;
    QObject window;
    QObject::connect(&engine, &Executor::askYesNoShow, &window, [&] { questionShown = true; });
    engine.startProcThread();
    ASSERT_TRUE(vrt::test::waitUntil([&] { return framesOf(COMMAND_STATS_TYPE) >= 1; }));
    engine.startIntegrityCheck(false);
    ASSERT_TRUE(vrt::test::waitUntil([&] { return framesOf(COMMAND_CHECK_INTEGRITY_TYPE) >= 1; }));
    // The value -5 is none of the answers seen from askYesNo (1, 0, -1 and -2), so it marks a
    // question that is still open.
    std::atomic<int> asked{-5};
    std::thread question([&] { asked = engine.askYesNo("sure?", false); });
    ASSERT_TRUE(spinUntil([&] { return questionShown; }));

    std::atomic<bool> stopped{false};
    // Stopping runs on a thread of its own so that this one can go on processing events and notice
    // if the stop hangs.
    std::thread stopper([&] {
        engine.stopProcThread();
        stopped = true;
    });
    // The outcome is kept and checked after the joins. Leaving the test here with threads not
    // joined would end the whole program.
    const bool ended = spinUntil([&] { return stopped.load() && asked.load() != -5; }, 60);
    stopper.join();
    question.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(asked.load(), 0);
    ASSERT_TRUE(spinUntil([&] { return !answers.results.empty(); }));
    // A stopped check still reports, with -1022, so a window that waits for the result is not left
    // hanging.
    EXPECT_EQ(answers.results, std::vector<int>{-1022});

    // The engine serves the caller's commands again afterwards.
    service.script(COMMAND_STATS_TYPE, {{REPLY_FINISH_TYPE, le32(0)}});
    HUI::ParameterBag bag;
    // The stop is not final: a command run on the caller's own thread gets its answer again.
    // stopAllWaits() in the next test is the final one.
    EXPECT_EQ(engine.runEngineCommand(kStatisticsCommand, bag), 0);
}

// For good (the program's end, from a signal's thread): a command the
// caller runs on its own thread ends at once, and so does every later one.
TEST_F(EngineTest, StopAllWaitsEndsTheCallersCommandToo)
{
    service.script(COMMAND_STATS_TYPE, {});
    // Without a worker, the statistics frame waited for below can come only from the caller's
    // command.
    Engine engine(options(Executor::kNoWorker));
    std::atomic<int> result{1};
    std::thread caller([&] {
        HUI::ParameterBag bag;
        result = engine.runEngineCommand(kStatisticsCommand, bag);
    });
    ASSERT_TRUE(vrt::test::waitUntil([&] { return framesOf(COMMAND_STATS_TYPE) >= 1; }));
    engine.stopAllWaits();
    // A plain expectation and not an assertion, so that the thread is joined in either case. The
    // starting value 1 means that the command has not returned.
    EXPECT_TRUE(vrt::test::waitUntil([&] { return result.load() != 1; }, 60));
    caller.join();
    EXPECT_EQ(result.load(), -1022);
    HUI::ParameterBag bag;
    // The service is still silent, so this call can return only because the engine refuses to wait
    // any more.
    EXPECT_LT(engine.runEngineCommand(kStatisticsCommand, bag), 0);
}

} // namespace executor_worker_test
