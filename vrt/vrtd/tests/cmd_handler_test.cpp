// The command socket on real datagram sockets: scripted clients (also as a
// second uid) against the handler, a fake connection control that plays a
// connect waiting for the user, and a fake integrity check that can be held
// running or made to fail.
#include "CmdHandler.h"
#include "ConnectionControl.h"
#include "Notifications.h"
#include "ServiceObjects.h"

#include "datagram_peer.h"
#include "hui/codes.h"
#include "log/log.h"
#include "log/server.h"
#include "log/targets.h"
#include "sandbox.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <pwd.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace cmd_handler_test {

namespace {

using vrt::test::waitUntil;
using UserInterface::Message;
using vrt::test::DatagramPeer;
using vrt::test::PeerFrame;
using vrt::test::finishCode;
using vrt::test::textOf;

// AnotherAccountsLogRecordIsKeptApart spells this uid out in the text it expects, "(uid 1000)", so
// the two have to change together.
constexpr uid_t kOtherUid = 1000;
constexpr int32_t kStopped = -1101;  // what the fake connect ends with after a cancel
constexpr int32_t kDeclined = -1100; // ... after a declined answer

// The pid keeps test processes running side by side apart, the counter keeps names within one
// process apart: the first fixture gets "...-cmd-1.soc" and "...-tls-2.soc". The counter has no
// lock, so call this from the test thread.
std::string uniqueName(const char *what)
{
    static int counter = 0;
    return "/tmp/vrtd-cmd-" + std::to_string(getpid()) + "-" + what + "-" + std::to_string(++counter) + ".soc";
}

// Copies the object as it lies in memory, in host byte order and with any padding, so T has to be
// trivially copyable. The result is a payload for a peer on the same machine.
template <class T>
std::string bytesOf(const T &value)
{
    return std::string(reinterpret_cast<const char *>(&value), sizeof value);
}

// Builds the variable-length request: two 8-byte lengths, the user and account without
// terminators, two more lengths (3 and 0), "pwd" and a 4-byte -1. For "root" and "work" that is 16
// + 8 + 16 + 3 + 4 = 47 bytes, the number the accept and reject entries show.
std::string connectRequest(const std::string &user, const std::string &account = "work")
{
    std::string out;
    // The uint64_t parameter widens the literals 3 and 0 as well; passed straight to bytesOf()
    // they would take four bytes and shift all that follows.
    auto length = [&](uint64_t n) { out += bytesOf(n); };
    length(user.size());
    length(account.size());
    out += user + account;
    length(3);
    length(0);
    out += "pwd";
    out += bytesOf(int32_t{-1});
    return out;
}

// The fixed-size form of a disconnect, two whole structures back to back. While a connect runs,
// the tests send the connectRequest() layout with the same command code instead.
std::string disconnectRequest(const std::string &user)
{
    _session_params params;
    _user_params record;
    // Bounded by the field. A name that fills it leaves no room for a terminator, which is why
    // Disconnect() below reads it with strnlen.
    std::memcpy(record.userName, user.data(), std::min(user.size(), sizeof record.userName));
    return bytesOf(params) + bytesOf(record);
}


// Records what the handler asks of it. A connect waits for the user's
// answer when `askUser` is set, as the real one does for a key password.
class FakeControl final : public vrtd::ConnectionControl {
public:
    void Tick() override {}

    // Plays both kinds of connect. Without `askUser` it returns `connectResult` at once; with it,
    // the calling thread sleeps until give() settles the answer or a stop arrives, and the return
    // value tells which: 0 accepted, kDeclined declined, kStopped cancelled.
    int OnCmdConnect(const Message &) override
    {
        // Logged before the lock is taken: record() locks the same non-recursive mutex and would
        // deadlock below.
        record("connect");
        if (!askUser)
            return connectResult;
        std::unique_lock<std::mutex> lock(mutex);
        // Zero opens the prompt. The notification is for waitAsking(), which lets the test send
        // its answer no earlier than now.
        answer = 0;
        changed.notify_all();
        // The wait gives up the mutex, so answers and stops can get in. A stop that is already set
        // ends it without sleeping.
        changed.wait(lock, [&] { return answer != 0 || stop; });
        // Taken aside before the prompt is closed with -1; from then on waitingForAnswer() is
        // false and a late answer changes nothing.
        const int given = answer;
        answer = -1;
        // A stop outranks an answer. When a cancel both declines the prompt and stops the connect,
        // the result depends on whether this thread woke between the two, so a test of that has to
        // accept kDeclined and kStopped.
        if (stop)
            return kStopped;
        return given == 2 ? 0 : kDeclined;
    }
    // A stop stays set until this is called; left over from an earlier connect, it would end the
    // next waiting one at once.
    void clearStop() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = false;
    }
    bool waitingForAnswer() const override
    {
        std::lock_guard<std::mutex> lock(mutex);
        return answer == 0;
    }
    // A null `params` stands for all connections and gives "stats all by root"; a session block
    // gives "stats vpn.example by root". The address is read up to its zero, so it must be
    // terminated.
    int SendStatistics(const _session_params *params, const std::string &user) override
    {
        record((params ? "stats " + std::string(params->serverAddress) : "stats all") + " by " + user);
        return 0;
    }
    void UpdateParams(const _session_params *params, const std::string &user) override
    {
        record((params ? "update " + std::string(params->serverAddress) : "update all") + " by " + user);
    }
    // The flag changes under the lock, so a connect cannot test its condition, miss the change and
    // then sleep through the notification.
    void requestStop() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
        changed.notify_all();
    }
    std::string connectionOwner() const override
    {
        std::lock_guard<std::mutex> lock(mutex);
        return owner;
    }
    // Ends a waiting connect and then reports a finish of its own, so a cancelled connect leads to
    // two finish frames: this one and the connect's.
    void Disconnect(const _session_params &, const _user_params &user) override
    {
        record("disconnect " + std::string(user.userName, strnlen(user.userName, sizeof user.userName)));
        {
            // The inner scope releases the mutex before send_finish() goes out through the
            // handler, which may then call back into this object without deadlock.
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
            changed.notify_all();
        }
        vrtd::send_finish();
    }
    // Keeps just the size of the request, enough to see that the whole payload arrived, as in
    // "accept 47".
    void SetServerAnswer(const Message &request, bool accepted) override
    {
        record(std::string(accepted ? "accept " : "reject ") + std::to_string(request.payloadSize()));
    }
    // An entropy answer has neither a secret nor a store flag, so its entry has empty quotes:
    // "entropy accepted ''".
    void setNewEntropyAnswer(bool accepted) override { give("entropy", accepted, {}, false); }
    void setNewPasswdAnswer(bool accepted, const VrtSecContainer &password, bool store) override
    {
        give("password", accepted, password, store);
    }
    void setNewPinAnswer(bool accepted, const VrtSecContainer &pin, bool store) override
    {
        give("pin", accepted, pin, store);
    }

    // Returns a copy made under the lock, since the handler's threads may append while the test
    // looks through it.
    std::vector<std::string> calls() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return log;
    }
    // Compares whole entries: "accept 4" does not match "accept 47". Entries are not removed, so a
    // match can date from an earlier step; a test that needs a new one also counts entries or
    // finish frames.
    bool called(const std::string &call, int seconds = 20) const
    {
        return waitUntil(
            [&] {
                auto c = calls();
                return std::find(c.begin(), c.end(), call) != c.end();
            },
            seconds);
    }
    // Returns true once a connect is at its prompt. An answer sent before that would be logged by
    // give() but would not reach the connect, which would then wait on.
    bool waitAsking()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return answer == 0; });
    }

    // Read without the lock by the thread that runs the connect, so set it before the request is
    // sent, as startWaitingConnect() does.
    bool askUser = false;
    int connectResult = 0;
    std::string owner;

private:
    // Takes the mutex itself; the caller must not hold it.
    void record(const std::string &call)
    {
        std::lock_guard<std::mutex> lock(mutex);
        log.push_back(call);
    }
    // Common end of the three secret answers. The entry shows kind, verdict, secret and store
    // flag, as in "password accepted 'secret' store". It is logged before the connect is woken, so
    // a test that has seen the entry still has to wait for the connect to end.
    void give(const char *kind, bool accepted, const VrtSecContainer &secret, bool store)
    {
        record(std::string(kind) + (accepted ? " accepted '" : " declined '") +
               std::string(secret.begin(), secret.end()) + "'" + (store ? " store" : ""));
        std::lock_guard<std::mutex> lock(mutex);
        // Only an open prompt takes an answer, and the first one wins: a second, arriving before
        // the connect has woken, finds 1 or 2 here and is merely logged. Outside a connect the
        // value stays -1.
        if (answer == 0)
            answer = accepted ? 2 : 1;
        changed.notify_all();
    }

    mutable std::mutex mutex;
    // Shared by the waiting connect and waitAsking(), which wait for different conditions; hence
    // notify_all throughout, as notify_one could wake the wrong one.
    std::condition_variable changed;
    std::vector<std::string> log;
    // -1 no prompt, 0 prompt open, 1 declined, 2 accepted.
    int answer = -1;
    bool stop = false;
};

// An integrity check whose result the test sets, and which the test can
// hold running.
struct FakeIntegrity {
    // Atomic like the rest, since the test changes these while the handler's threads use them.
    // Zero is a pass. A failure is set as a positive number, while the block it causes is reported
    // as -1032.
    std::atomic<int> result{0};
    std::atomic<int> runs{0};
    std::atomic<bool> hold{false};
    std::atomic<bool> computeResult{true};
    std::atomic<int> computes{0};

    // Counts a run when the hold ends, not when the check starts, and reads the result last, so a
    // test can still change `result` while the check is held.
    int check()
    {
        while (hold.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ++runs;
        return result.load();
    }
};

// Gives each test socket paths and a fake control of its own. SetUp() does not create the handler,
// so a test can still change `options` before it calls start().
class CmdHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        control = std::make_shared<FakeControl>();
        vrtd::setConnectionControl(control);
        options.path = uniqueName("cmd");
        options.tlsServicePath = uniqueName("tls");
        options.integrityPoll = std::chrono::milliseconds(5);
        // Both callbacks capture the fixture and are called by the handler, so the handler has to
        // be gone before the fixture is.
        options.checkIntegrity = [this] { return integrity.check(); };
        options.computeChecksums = [this] {
            ++integrity.computes;
            return integrity.computeResult.load();
        };
        // The lookup function is passed, not the fake itself, so a test that calls
        // setConnectionControl(nullptr) changes what a running handler finds.
        options.connectionControl = vrtd::connectionControl;
    }
    void TearDown() override
    {
        // The handler has two holders, the fixture and the registration made in start(). It is
        // destroyed when the second lets go, so both lines are needed.
        handler.reset();
        vrtd::takeCmdHandler().reset();
        // After the handler, whose threads may be inside the fake until its destructor has waited
        // for them.
        control.reset();
        vrtd::takeConnectionControl().reset();
    }

    // Registers the handler before its thread runs, so that the free functions such as
    // send_finish(), which the fake calls from within a request, find it from the first request
    // on. It can be called again once the earlier handler is released.
    void start()
    {
        handler = std::make_shared<vrtd::CmdHandler>(options);
        vrtd::setCmdHandler(handler);
        handler->startThread();
    }

    // The frames of `code` that `peer` got.
    static std::vector<PeerFrame> framesOf(const DatagramPeer &peer, int32_t code)
    {
        // Keeps the order of arrival, so index n is the nth frame of that code since the peer was
        // made.
        std::vector<PeerFrame> out;
        for (const PeerFrame &f : peer.frames())
            if (f.code == code)
                out.push_back(f);
        return out;
    }
    // `count` is a total over the peer's life, not a number of new frames: after three finishes,
    // the next one is awaited with 4.
    static bool waitFrame(const DatagramPeer &peer, int32_t code, size_t count = 1)
    {
        return waitUntil([&] { return framesOf(peer, code).size() >= count; });
    }

    // A failed check run to its end: the service is blocked afterwards.
    void block()
    {
        // Stays set after block() returns, so later checks fail too until the test sets `result`
        // to 0.
        integrity.result = 1032;
        DatagramPeer gui;
        ASSERT_TRUE(gui.send(options.path, COMMAND_CHECK_INTEGRITY_TYPE));
        ASSERT_TRUE(waitFrame(gui, REPLY_FINISH_CHECK_CHECKSUMS));
        // The frame tells the client that the check ended; this second wait makes sure the block
        // is in force before the test goes on.
        ASSERT_TRUE(waitUntil([&] { return handler->blockError() == -1032; }));
    }

    // Starts a connect that waits for the user's answer.
    void startWaitingConnect(DatagramPeer &gui)
    {
        control->askUser = true;
        ASSERT_TRUE(gui.send(options.path, COMMAND_CONNECT_TYPE, connectRequest("root")));
        // Without this wait, an answer sent right afterwards could come before the prompt opens
        // and be lost to the connect.
        ASSERT_TRUE(control->waitAsking());
    }

    std::shared_ptr<FakeControl> control;
    // The callbacks in `options` reach into this from the handler's threads.
    FakeIntegrity integrity;
    vrtd::CmdHandler::Options options;
    std::shared_ptr<vrtd::CmdHandler> handler;
};

// The statistics payload may be empty (all connections) or one session block. The first three
// requests go out together and are told apart by the order of their finishes.
TEST_F(CmdHandlerTest, StatisticsOutsideAndInsideAConnect)
{
    start();
    DatagramPeer gui;
    _session_params one;
    std::strcpy(one.serverAddress, "vpn.example");
    ASSERT_TRUE(gui.send(options.path, COMMAND_STATS_TYPE));
    ASSERT_TRUE(gui.send(options.path, COMMAND_STATS_TYPE, bytesOf(one)));
    ASSERT_TRUE(gui.send(options.path, COMMAND_STATS_TYPE, "short"));
    ASSERT_TRUE(waitFrame(gui, REPLY_FINISH_TYPE, 3));
    auto finishes = framesOf(gui, REPLY_FINISH_TYPE);
    EXPECT_EQ(finishCode(finishes[0]), 0);
    EXPECT_EQ(finishCode(finishes[1]), 0);
    EXPECT_EQ(finishCode(finishes[2]), -1035) << "a payload that is no session block";
    // The exact list also shows that the five bytes of "short" were turned away before the
    // connection control was asked.
    EXPECT_EQ(control->calls(), (std::vector<std::string>{"stats all by root", "stats vpn.example by root"}));

    startWaitingConnect(gui);
    ASSERT_TRUE(gui.send(options.path, COMMAND_STATS_TYPE));
    // The decline that follows is taken by the same thread after the
    // statistics request: once it is seen, the request was dropped.
    ASSERT_TRUE(gui.send(options.path, COMMAND_KEY_PASSWORD_DECLINED_TYPE, connectRequest("root")));
    ASSERT_TRUE(control->called("password declined ''"));
    // The first three finishes are those of the statistics requests above, so the fourth is the
    // connect's.
    ASSERT_TRUE(waitFrame(gui, REPLY_FINISH_TYPE, 4));
    finishes = framesOf(gui, REPLY_FINISH_TYPE);
    EXPECT_EQ(finishCode(finishes[3]), kDeclined) << "the connect's own finish, no statistics";
    const auto calls = control->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "stats all by root"), 1);

    // The control is looked up again for a request, so with none registered the same request now
    // ends in -1035.
    vrtd::setConnectionControl(nullptr);
    ASSERT_TRUE(gui.send(options.path, COMMAND_STATS_TYPE));
    ASSERT_TRUE(waitFrame(gui, REPLY_FINISH_TYPE, 5));
    EXPECT_EQ(finishCode(framesOf(gui, REPLY_FINISH_TYPE)[4]), -1035);
}

// Follows the block through its life: set by a failed check, confirmed by the check that a connect
// starts, and lifted when such a check passes.
TEST_F(CmdHandlerTest, AFailedCheckBlocksUntilACheckPasses)
{
    start();
    block();
    DatagramPeer gui;
    DatagramPeer tls(options.tlsServicePath);
    ASSERT_TRUE(gui.send(options.path, COMMAND_NOP_TYPE));
    ASSERT_TRUE(waitFrame(gui, REPLY_FINISH_TYPE));
    // Even a command that does nothing reports the block in its finish code.
    EXPECT_EQ(finishCode(framesOf(gui, REPLY_FINISH_TYPE)[0]), -1032);

    // A connect starts a check of its own; failing again, it is refused.
    const int runs = integrity.runs;
    ASSERT_TRUE(gui.send(options.path, COMMAND_CONNECT_TYPE, connectRequest("root")));
    ASSERT_TRUE(waitFrame(gui, REPLY_FINISH_TYPE, 2));
    EXPECT_EQ(finishCode(framesOf(gui, REPLY_FINISH_TYPE)[1]), -1032);
    // Exactly one more run: the connect was refused on a fresh check, not on the remembered
    // result.
    EXPECT_EQ(integrity.runs, runs + 1);
    // No time is allowed here, because the finish frame above already shows that the connect's
    // fate is decided.
    EXPECT_FALSE(control->called("connect", 0));
    // The failed check closed every connection in root's name.
    EXPECT_TRUE(control->called("disconnect root"));

    ASSERT_TRUE(tls.send(options.path, REPLY_NEED_INTEGRITY_STATUS));
    ASSERT_TRUE(tls.waitForFrames(1));
    // The first frame can be taken unfiltered: this peer had sent nothing before, so it was no
    // client yet when the earlier checks broadcast their results.
    EXPECT_EQ(tls.frames()[0].code, REPLY_FINISH_CHECK_CHECKSUMS);
    EXPECT_EQ(tls.frames()[0].payload, "-1032");

    // The next connect's check passes: the block goes and the connect runs.
    integrity.result = 0;
    ASSERT_TRUE(gui.send(options.path, COMMAND_CONNECT_TYPE, connectRequest("root")));
    ASSERT_TRUE(control->called("connect"));
    // Needs no wait, since the connect that was just seen runs after the block is lifted.
    EXPECT_EQ(handler->blockError(), 0);
    ASSERT_TRUE(tls.send(options.path, REPLY_NOBLOCK_NEED_INTEGRITY_STATUS));
    // Filtered by code, because the TLS peer is a client by now and may also have got the
    // broadcast of the connect's check.
    ASSERT_TRUE(waitFrame(tls, REPLY_NOBLOCK_FINISH_INTEGRITY_STATUS));
    EXPECT_EQ(framesOf(tls, REPLY_NOBLOCK_FINISH_INTEGRITY_STATUS)[0].payload, "0");
}

TEST_F(CmdHandlerTest, StatusRequestsAreAnsweredAfterARunningCheck)
{
    start();
    DatagramPeer gui;
    DatagramPeer tls(options.tlsServicePath);
    // Set before the command is sent; otherwise the check could end before the status request is
    // in.
    integrity.hold = true;
    integrity.result = 1901;
    ASSERT_TRUE(gui.send(options.path, COMMAND_CHECK_INTEGRITY_TYPE));
    ASSERT_TRUE(waitFrame(gui, REPLY_SUCCESS_TYPE));
    // Texts travel with their terminating zero, which is therefore part of the expected payload.
    EXPECT_EQ(framesOf(gui, REPLY_SUCCESS_TYPE)[0].payload, std::string("Integrity check started") + '\0');
    ASSERT_TRUE(tls.send(options.path, REPLY_NEED_INTEGRITY_STATUS));
    // Once the request is taken the TLS service is a client, which the
    // check's end must reach: the check goes on until then.
    ASSERT_TRUE(waitUntil([&] { return handler->copyClients().count(options.tlsServicePath) == 1; }));
    EXPECT_TRUE(tls.frames().empty()) << "no answer while the check runs";
    integrity.hold = false;
    // Having sent a whole frame, the TLS service is a client: the check's
    // broadcast reaches it first, then the answer to its request.
    ASSERT_TRUE(waitFrame(tls, REPLY_FINISH_CHECK_CHECKSUMS, 2));
    // Same code, different meaning: the broadcast carries the check's own result, 1901, while the
    // answer to the request carries the blocking error, -1032.
    EXPECT_EQ(framesOf(tls, REPLY_FINISH_CHECK_CHECKSUMS)[0].payload, "1901");
    EXPECT_EQ(framesOf(tls, REPLY_FINISH_CHECK_CHECKSUMS)[1].payload, "-1032");
    ASSERT_TRUE(waitFrame(gui, REPLY_FINISH_CHECK_CHECKSUMS));
    EXPECT_EQ(framesOf(gui, REPLY_FINISH_CHECK_CHECKSUMS)[0].payload, "1901");
}

// A cancel reaches the fake in two steps, a declined prompt and then a disconnect, and the test
// pins their order.
TEST_F(CmdHandlerTest, CancelDuringAConnectDeclinesThePromptAndEndsTheConnect)
{
    start();
    DatagramPeer gui;
    startWaitingConnect(gui);
    ASSERT_TRUE(gui.send(options.path, COMMAND_DISCONNECT_TYPE, connectRequest("root")));
    ASSERT_TRUE(waitUntil([&] { return framesOf(gui, REPLY_FINISH_TYPE).size() >= 2; }));
    auto calls = control->calls();
    ASSERT_GE(calls.size(), 3u);
    // Entry 0 is the "connect" that startWaitingConnect() caused.
    EXPECT_EQ(calls[1], "password declined ''");
    EXPECT_EQ(calls[2], "disconnect root");
    auto finishes = framesOf(gui, REPLY_FINISH_TYPE);
    EXPECT_EQ(finishCode(finishes[0]), 0) << "the disconnect's own finish";
    // The connect ended, as it does when the user declines.
    EXPECT_TRUE(finishCode(finishes[1]) == kDeclined || finishCode(finishes[1]) == kStopped) << finishCode(finishes[1]);

    // The connect-time thread is gone: the receive thread takes commands,
    // and a disconnect sends one finish code, no "unsupported" second.
    ASSERT_TRUE(gui.send(options.path, COMMAND_DISCONNECT_TYPE, disconnectRequest("root")));
    // Marks the end of the sequence: it is handled after the disconnect, so a second finish of the
    // disconnect would come before this command's and show in the count of four.
    ASSERT_TRUE(gui.send(options.path, COMMAND_NOP_TYPE));
    ASSERT_TRUE(waitFrame(gui, REPLY_FINISH_TYPE, 4));
    finishes = framesOf(gui, REPLY_FINISH_TYPE);
    EXPECT_EQ(finishes.size(), 4u);
    EXPECT_EQ(finishCode(finishes[2]), 0);
    EXPECT_EQ(finishCode(finishes[3]), 0);
}

TEST_F(CmdHandlerTest, AnswersReachTheConnectOnTheirThread)
{
    // One answer as a client sends it, and the entry it must leave in the fake's log.
    struct Case {
        int32_t code;
        std::string payload;
        const char *call;
    };
    // The last byte of a secret is the store flag: "secret\1" is the secret with storing, "pw\0"
    // without, and the 7 after "1234" shows that a nonzero value other than 1 counts too. The
    // explicit lengths keep the zeros, at which a plain literal would end. An empty payload
    // declines a password or pin but accepts entropy.
    const std::vector<Case> cases = {
        {COMMAND_KEY_PASSWORD_UPDATED_TYPE, std::string("secret\1", 7), "password accepted 'secret' store"},
        {COMMAND_KEY_PASSWORD_CORRECTED_TYPE, std::string("pw\0", 3), "password accepted 'pw'"},
        {COMMAND_KEY_PASSWORD_CORRECTED_TYPE, "", "password declined ''"},
        {COMMAND_STORAGE_PIN_CORRECTED_TYPE, std::string("1234\7", 5), "pin accepted '1234' store"},
        {COMMAND_STORAGE_PIN_CORRECTED_TYPE, "", "pin declined ''"},
        {COMMAND_ENTROPY_CORRECTED_TYPE, "", "entropy accepted ''"},
        {COMMAND_ENTROPY_DECLINED_TYPE, connectRequest("root"), "entropy declined ''"},
        {COMMAND_KEY_PASSWORD_DECLINED_TYPE, connectRequest("root"), "password declined ''"},
        {COMMAND_STORAGE_PIN_DECLINED_TYPE, connectRequest("root"), "pin declined ''"},
        {COMMAND_USER_PASSWORD_DECLINED_TYPE, connectRequest("root"), "password declined ''"},
    };
    start();
    DatagramPeer gui;
    for (const Case &c : cases) {
        startWaitingConnect(gui);
        // Counted while the connect waits, so that exactly the frames caused by this answer are
        // compared below.
        const size_t finishes = framesOf(gui, REPLY_FINISH_TYPE).size();
        ASSERT_TRUE(gui.send(options.path, c.code, c.payload));
        EXPECT_TRUE(control->called(c.call)) << c.code << " " << c.call;
        // A connect that arrives before the last one has ended is dropped.
        const bool accepted = std::string(c.call).find("accepted") != std::string::npos;
        // A declined connect sends its finish with the error. An accepted one returns 0 and sends
        // none here, so there is no frame to wait for.
        if (!accepted) {
            ASSERT_TRUE(waitFrame(gui, REPLY_FINISH_TYPE, finishes + 1)) << c.code;
        }
        // The next round's connect would be dropped if this one were still ending.
        ASSERT_TRUE(waitUntil([&] { return !handler->connecting(); }));
        EXPECT_EQ(framesOf(gui, REPLY_FINISH_TYPE).size(), finishes + (accepted ? 0 : 1)) << c.code;
    }

    // Outside a connect, the user-password answer is the receive thread's
    // and the key-password answer is no one's.
    const size_t before = control->calls().size();
    // Both answers come from one socket and are taken in order. Once the second is logged the
    // first has been passed over, and the count rises by one, not two.
    ASSERT_TRUE(gui.send(options.path, COMMAND_KEY_PASSWORD_CORRECTED_TYPE, std::string("x\1", 2)));
    ASSERT_TRUE(gui.send(options.path, COMMAND_USER_PASSWORD_CORRECTED_TYPE, std::string("user-pw\0", 8)));
    ASSERT_TRUE(control->called("password accepted 'user-pw'"));
    EXPECT_EQ(control->calls().size(), before + 1);
    ASSERT_TRUE(gui.send(options.path, COMMAND_ACCEPT_SERVER_TYPE, connectRequest("root")));
    ASSERT_TRUE(gui.send(options.path, COMMAND_REJECT_SERVER_TYPE, connectRequest("root")));
    EXPECT_TRUE(control->called("accept " + std::to_string(connectRequest("root").size())));
    EXPECT_TRUE(control->called("reject " + std::to_string(connectRequest("root").size())));
}

TEST_F(CmdHandlerTest, AnotherUserCannotAnswerCommandOrRecompute)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root for a second uid";
    // A fresh peer of the other user for each request, each a program of
    // its own.
    std::vector<std::unique_ptr<vrt::test::UserPeer>> others;
    // Six peers for the six asOther() calls below; at() throws if a call is added without a peer
    // for it.
    for (int i = 0; i < 6; ++i)
        others.push_back(std::make_unique<vrt::test::UserPeer>(kOtherUid, kOtherUid));
    start();
    DatagramPeer gui;
    startWaitingConnect(gui);
    const std::string path = options.path;
    // Each peer sends and waits for what the broadcast gives it.
    size_t used = 0;
    // Returns 0 when all went as expected, 2 when the send failed, 3 when no finish came and 4
    // when the finish was not the refusal, -1. A failed expectation thus shows the step that went
    // wrong.
    auto asOther = [&](int32_t code, const std::string &payload, bool expectFinish) {
        vrt::test::UserPeer &peer = *others.at(used++);
        if (!peer.send(path, code, payload))
            return 2;
        if (!expectFinish)
            return 0;
        auto finishes = [&] {
            std::vector<PeerFrame> out;
            for (const PeerFrame &f : peer.frames())
                if (f.code == REPLY_FINISH_TYPE)
                    out.push_back(f);
            return out;
        };
        // A check that the request started may broadcast first.
        if (!waitUntil([&] { return !finishes().empty(); }))
            return 3;
        return finishCode(finishes()[0]) == -1 ? 0 : 4;
    };
    // With `expectFinish` false, 0 means just that the request was sent. That it had no effect is
    // shown further down, by the fake's log and the count of computations.
    EXPECT_EQ(asOther(COMMAND_KEY_PASSWORD_CORRECTED_TYPE, std::string("stolen\1", 7), false), 0);
    EXPECT_EQ(asOther(COMMAND_STORAGE_PIN_DECLINED_TYPE, connectRequest("root"), false), 0);
    EXPECT_EQ(asOther(COMMAND_DISCONNECT_TYPE, connectRequest("root"), true), 0);
    EXPECT_EQ(asOther(COMMAND_DISCONNECT_TYPE, disconnectRequest("root"), true), 0);
    EXPECT_EQ(asOther(COMMAND_COMPUTE_CHECKSUMS_TYPE, "", false), 0);
    // Root's own answer is the first the connect sees.
    ASSERT_TRUE(gui.send(options.path, COMMAND_KEY_PASSWORD_CORRECTED_TYPE, std::string("mine\0", 5)));
    ASSERT_TRUE(control->called("password accepted 'mine'"));
    auto calls = control->calls();
    // The whole log is compared: neither the other user's answers nor the disconnects left an
    // entry between the connect and root's own answer.
    EXPECT_EQ(calls, (std::vector<std::string>{"connect", "password accepted 'mine'"}));
    EXPECT_EQ(integrity.computes, 0);

    // A connect for root asked by another uid is refused before it starts.
    ASSERT_TRUE(waitUntil([&] { return !handler->connecting(); }));
    // The wait above matters: during a connect this request could be dropped as a second one, and
    // the refusal by uid would go untested.
    EXPECT_EQ(asOther(COMMAND_CONNECT_TYPE, connectRequest("root"), true), 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "connect"), 1);
    // Read afresh after the refusal: still the two entries from before, so the connect never
    // reached the control.
    EXPECT_EQ(control->calls().size(), 2u);
}

// Success is told as a text, failure as a finish code.
TEST_F(CmdHandlerTest, ChecksumRecomputationByRoot)
{
    start();
    DatagramPeer gui;
    ASSERT_TRUE(gui.send(options.path, COMMAND_COMPUTE_CHECKSUMS_TYPE));
    ASSERT_TRUE(waitFrame(gui, REPLY_SUCCESS_TYPE));
    EXPECT_EQ(framesOf(gui, REPLY_SUCCESS_TYPE)[0].payload, std::string("Integrity checksums recalculated") + '\0');
    integrity.computeResult = false;
    ASSERT_TRUE(gui.send(options.path, COMMAND_COMPUTE_CHECKSUMS_TYPE));
    ASSERT_TRUE(waitFrame(gui, REPLY_FINISH_TYPE));
    // Positive here, unlike the -1035 for malformed requests.
    EXPECT_EQ(finishCode(framesOf(gui, REPLY_FINISH_TYPE)[0]), 1035);
    EXPECT_EQ(integrity.computes, 2);
}

TEST_F(CmdHandlerTest, MalformedRequestsGetTheSystemError)
{
    // Rows without a third value expect -1035. In the second row the cut at 30 falls inside the
    // third length, which takes bytes 24 to 31. In the third row the eight 0xff bytes claim the
    // largest possible user length, with 40 bytes following.
    struct Case {
        int32_t code;
        std::string payload;
        int32_t expected = -1035;
    };
    // A connect request that does not parse has invalid parameters.
    const std::vector<Case> cases = {
        {COMMAND_CONNECT_TYPE, "", -22},
        {COMMAND_CONNECT_TYPE, connectRequest("root").substr(0, 30), -22},
        {COMMAND_CONNECT_TYPE, std::string(8, '\xff') + std::string(40, 'a'), -22},
        {COMMAND_UPDATE_PARAMS_TYPE, "short"},
        {COMMAND_APPEND_LOG_TYPE, "abc"},
        {42, "anything"},
    };
    start();
    DatagramPeer gui;
    // One request at a time, so finish i belongs to case i.
    for (size_t i = 0; i < cases.size(); ++i) {
        ASSERT_TRUE(gui.send(options.path, cases[i].code, cases[i].payload));
        ASSERT_TRUE(waitFrame(gui, REPLY_FINISH_TYPE, i + 1)) << i;
        EXPECT_EQ(finishCode(framesOf(gui, REPLY_FINISH_TYPE)[i]), cases[i].expected) << i;
    }
    // Not one of these requests reached the connection control.
    EXPECT_TRUE(control->calls().empty());
}

// The client's text must come out letter for letter, although it looks like format directives, and
// its level must end up within 0 to 7.
TEST_F(CmdHandlerTest, LogRecordsCarryTheClientTextAsAnArgument)
{
    vrt::test::TempDir dir;
    const std::string logFile = dir.file("vrt.log");
    auto target = std::make_shared<vrt::log::targets::File>(logFile);
    vrt::log::add_target(target);
    const int threshold = vrt::log::options().threshold;
    // Lets level 7 through, where "clamped high" lands. The options are global to the process, so
    // the old value is put back below.
    vrt::log::options().threshold = 7;
    start();
    DatagramPeer gui;
    // A record is a 4-byte level, a 65-byte field and the text, which therefore starts at byte 69.
    // The field is filled here without a terminator, so reading must stop at its end.
    auto record = [](int32_t level, const std::string &text) {
        return bytesOf(level) + std::string(65, 'u') + text;
    };
    // Nineteen bytes: 14 of text, the zero, and "tail", which must not be logged.
    ASSERT_TRUE(gui.send(options.path, COMMAND_APPEND_LOG_TYPE, record(3, std::string("%n%s%d literal\0tail", 19))));
    ASSERT_TRUE(gui.send(options.path, COMMAND_APPEND_LOG_TYPE, record(99, "clamped high")));
    ASSERT_TRUE(gui.send(options.path, COMMAND_APPEND_LOG_TYPE, record(-5, "clamped low")));
    ASSERT_TRUE(waitFrame(gui, REPLY_FINISH_TYPE, 3));
    vrt::log::options().threshold = threshold;
    vrt::log::drop_targets();
    std::ifstream in(logFile);
    std::stringstream text;
    text << in.rdbuf();
    std::string lines = text.str();
    // Returns the part of the line that leads up to the match, where the priority name is looked
    // for. With the newline at 10 and the match at 50, substr(11, 40) gives positions 11 to 50. On
    // the first line `start` is npos and the unsigned difference wraps to at + 1, which fits the
    // start at 0. An unmatched needle gives an empty string, and the expectation fails.
    auto lineWith = [&](const std::string &needle) {
        size_t at = lines.find(needle);
        if (at == std::string::npos)
            return std::string();
        size_t start = lines.rfind('\n', at);
        return lines.substr(start == std::string::npos ? 0 : start + 1, at - start);
    };
    EXPECT_NE(lines.find("%n%s%d literal"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("tail"), std::string::npos) << "the text ends at its zero";
    EXPECT_NE(lineWith("clamped high").find(vrt::log::get_priority_name(7)), std::string::npos) << lines;
    EXPECT_NE(lineWith("clamped low").find(vrt::log::get_priority_name(0)), std::string::npos) << lines;
    EXPECT_NE(lineWith("%n%s%d").find(vrt::log::get_priority_name(3)), std::string::npos) << lines;
}

// Another account's text is that account's record: in its own file beside
// the service's, marked with its uid; without a place for it, refused, and
// no line of the service's either way.
TEST_F(CmdHandlerTest, AnotherAccountsLogRecordIsKeptApart)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root for a second uid";
    vrt::test::TempDir dir;
    const std::string logFile = dir.file("vrt.log");
    auto target = std::make_shared<vrt::log::targets::File>(logFile);
    vrt::log::add_target(target);
    // One peer for each of the two handlers, so that the second's first finish cannot be mistaken
    // for the refusal.
    vrt::test::UserPeer first(kOtherUid, kOtherUid), second(kOtherUid, kOtherUid);
    const std::string record = bytesOf(3) + std::string(65, '\0') + "<root> Connect work" + '\0';
    // Leaves the optional empty when no finish arrives in time; the comparison then fails instead
    // of reading a frame that is not there.
    auto finish = [](vrt::test::UserPeer &peer) {
        std::optional<int32_t> code;
        waitUntil([&] {
            for (const PeerFrame &f : peer.frames())
                if (f.code == REPLY_FINISH_TYPE)
                    code = finishCode(f);
            return code.has_value();
        });
        return code;
    };

    start();
    ASSERT_TRUE(first.send(options.path, COMMAND_APPEND_LOG_TYPE, record));
    EXPECT_EQ(finish(first), std::optional<int32_t>(-1));
    // Both holders let go, so that the next start() can bind the same path with the changed
    // options.
    handler.reset();
    vrtd::takeCmdHandler().reset();

    // The place for other accounts' records. It has to be set before start(), which hands the
    // options to the new handler.
    options.otherRecords = std::make_shared<vrt::log::Intake>(target);
    start();
    ASSERT_TRUE(second.send(options.path, COMMAND_APPEND_LOG_TYPE, record));
    EXPECT_EQ(finish(second), std::optional<int32_t>(0));
    // Kept with its account's records, or with the ids of no account on a
    // machine that has no account of that uid.
    const std::string own = getpwuid(kOtherUid) ? vrt::log::targets::userFilePath(logFile, kOtherUid)
                                                : vrt::log::targets::otherIdsFilePath(logFile);
    // The finish may arrive before the line is in the file, hence the polling. The sender's uid
    // stands before the "<root>" that the client wrote into its own text.
    EXPECT_TRUE(waitUntil([&] {
        return vrt::test::readText(own).find("(uid 1000) <root> Connect work") != std::string::npos;
    })) << vrt::test::readText(own);
    vrt::log::drop_targets();
    EXPECT_EQ(vrt::test::readText(logFile).find("Connect work"), std::string::npos) << vrt::test::readText(logFile);
}

// The questions and the finish of a connect go to the socket that asked for
// it alone; notices go to every root client. A success text that answers
// no command any more is told as connection information.
TEST_F(CmdHandlerTest, PromptsAndNotificationsMapTheirCodes)
{
    start();
    DatagramPeer gui, watcher;
    // The GUI's connect, started (the connection proceeds on its own): the
    // finish it waits for is still owed.
    ASSERT_TRUE(gui.send(options.path, COMMAND_CONNECT_TYPE, connectRequest("root")));
    ASSERT_TRUE(control->called("connect"));
    // A first request makes the watcher a client; without it, the notices below would reach one
    // peer instead of two.
    ASSERT_TRUE(watcher.send(options.path, COMMAND_NOP_TYPE));
    ASSERT_TRUE(waitFrame(watcher, REPLY_FINISH_TYPE));
    ASSERT_TRUE(waitUntil([&] { return !handler->connecting(); }));

    // The return value is the number of sockets reached: 1 for a question, which goes to the
    // asker, and 2 for a notice.
    EXPECT_EQ(vrtd::ask_user_action("cert?", 42), 1);
    EXPECT_EQ(vrtd::ask_user_action("as cert", REPLY_NEED_AS_CERT_ACT_TYPE), 1);
    EXPECT_EQ(vrtd::ask_user_action("keypass", REPLY_NEED_KEYPASS_UPD_ACT_TYPE), 1);
    EXPECT_EQ(vrtd::ask_user_action("entropy", REPLY_NEED_KEYENTROPY_UPD_ACT_TYPE), 1);
    // A code that is no pin question sends nothing: "ignored" is in neither list below. The same
    // holds for 25 in the password call.
    vrtd::ask_pin_correction("ignored", 61);
    vrtd::ask_pin_correction("token", REPLY_INCORRECT_STORAGEPIN_ACT_TYPE);
    vrtd::ask_password_correction("ignored", 25, 1);
    vrtd::ask_password_correction("work", REPLY_INCORRECT_KEYPASS_ACT_TYPE, 2);
    vrtd::ask_password_correction("work", REPLY_INCORRECT_USERPASS_ACT_TYPE, 3);
    EXPECT_EQ(vrtd::notify_connection_info("info"), 2);
    EXPECT_EQ(vrtd::notify_connecting_server("server"), 2);
    EXPECT_EQ(vrtd::notify_warning("warn"), 2);
    EXPECT_EQ(vrtd::notify_info("text"), 2);
    vrtd::lock_user_actions();
    vrtd::unlock_user_actions();
    // A state record is sent as raw bytes of exactly this size, without the zero that texts get.
    std::string state(vrtd::CmdHandler::kStateRecordSize, 's');
    EXPECT_EQ(vrtd::send_statistics(state.data()), 2);
    EXPECT_EQ(vrtd::notify_error("bad"), 2);
    // An error notice also sets the result to report. It is cleared and replaced by -1201 here, to
    // show that the owed finish carries the last value set.
    EXPECT_EQ(handler->lastResult(), -1034);
    vrtd::clear_last_result();
    vrtd::set_last_error(-1201);
    // Answers the GUI's connect; then nothing is owed.
    vrtd::send_finish();
    // The finish has been sent, so this is told as connection information, and the send_finish()
    // after it adds no frame.
    vrtd::notify_success("done");
    vrtd::send_finish();

    auto z = [](const std::string &t) { return t + '\0'; };
    // A password correction is a 4-byte value, a 4-byte text length without the zero, the text and
    // the zero: 13 bytes for "work". The pin correction is its bare text.
    auto correction = [](int32_t value, const std::string &t) {
        return bytesOf(value) + bytesOf(static_cast<int32_t>(t.size())) + t + '\0';
    };
    using Frames = std::vector<std::pair<int32_t, std::string>>;
    const Frames notices = {
        {REPLY_CONNECTION_INFO_TYPE, z("info")},
        {REPLY_CONNECTING_ACCESS_SERVER, z("server")},
        {REPLY_WARNING_TYPE, z("warn")},
        {REPLY_INFO_TYPE, z("text")},
        {REPLY_USER_ACTION_LOCK_TYPE, ""},
        {REPLY_USER_ACTION_UNLOCK_TYPE, ""},
        {REPLY_STATE_TYPE, state},
        {REPLY_ERROR_TYPE, z("bad")},
    };
    Frames asker = {
        {REPLY_NEED_USER_ACT_TYPE, z("cert?")},
        {REPLY_NEED_AS_CERT_ACT_TYPE, z("as cert")},
        {REPLY_NEED_KEYPASS_UPD_ACT_TYPE, z("keypass")},
        {REPLY_NEED_KEYENTROPY_UPD_ACT_TYPE, z("entropy")},
        {REPLY_INCORRECT_STORAGEPIN_ACT_TYPE, "token"},
        {REPLY_INCORRECT_KEYPASS_ACT_TYPE, correction(2, "work")},
        {REPLY_INCORRECT_USERPASS_ACT_TYPE, correction(3, "work")},
    };
    asker.insert(asker.end(), notices.begin(), notices.end());
    asker.push_back({REPLY_FINISH_TYPE, bytesOf(int32_t{-1201})});
    asker.push_back({REPLY_CONNECTION_INFO_TYPE, z("done")});
    // The watcher starts with the finish of its own command and gets neither the questions nor the
    // -1201.
    Frames other = {{REPLY_FINISH_TYPE, bytesOf(int32_t{0})}};
    other.insert(other.end(), notices.begin(), notices.end());
    other.push_back({REPLY_CONNECTION_INFO_TYPE, z("done")});

    // The integrity check that the connect started reports to everyone.
    auto got = [](const DatagramPeer &peer) {
        Frames out;
        for (const PeerFrame &f : peer.frames())
            if (f.code != REPLY_FINISH_CHECK_CHECKSUMS)
                out.push_back({f.code, f.payload});
        return out;
    };
    // Waits for at least the expected number; the pause after it gives a surplus frame time to
    // arrive and fail the exact comparison.
    EXPECT_TRUE(waitUntil([&] { return got(gui).size() >= asker.size() && got(watcher).size() >= other.size(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(got(gui), asker);
    EXPECT_EQ(got(watcher), other);

    // Released by the stop function: later notifications go nowhere.
    const size_t before = gui.frames().size();
    handler.reset();
    vrtd::takeCmdHandler().reset();
    // With no handler registered the count of receivers is 0, and send_finish() must do nothing.
    EXPECT_EQ(vrtd::notify_info("after"), 0);
    vrtd::send_finish();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(gui.frames().size(), before);
}

TEST_F(CmdHandlerTest, StoppedInTheMiddleOfAConnect)
{
    start();
    DatagramPeer gui;
    startWaitingConnect(gui);
    // The destructor waits for the connect, which a disconnect from the
    // connection control's side ends here, as the service's stop does.
    std::thread stopper([&] {
        // Gives the main thread time to reach the destructor, so that the disconnect finds it
        // waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        control->Disconnect(_session_params{}, _user_params{});
    });
    // The second of these two lines drops the last holder and blocks there until the connect has
    // ended.
    handler.reset();
    vrtd::takeCmdHandler().reset();
    // Joined before the fixture is torn down, because the thread uses `control`.
    stopper.join();
    // The user block is empty, so the entry ends right after the space.
    EXPECT_TRUE(control->called("disconnect "));
}

} // namespace

} // namespace cmd_handler_test
