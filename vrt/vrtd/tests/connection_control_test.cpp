// The connection control against scripted clients that record their calls:
// the binding to the logged-in user, client creation and its failures,
// disconnects, server answers, the supervision's removal, password retry and
// failover, and the connect with its profile recovery and questions to the
// user, answered by a stand-in for the user interface.
#include "VpnConnectionControl.h"

#include "Notifications.h"
#include "ServiceObjects.h"
#include "vpn_fixture.h"

#include "hui/codes.h"
#include "hui/message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace connection_control_test {

namespace {

using vrtd::VpnConnectionControl;

// Declared ahead because the two types need each other: FakeClient keeps a reference to a Script,
// and Script keeps shared pointers to the FakeClients made. The client's methods that use the
// script are therefore defined below, once Script is complete.
struct Script;

// A client without a network. Each call the control makes is written to the script as a line such
// as "connect a.test", and the result comes from the script too. A test plays the far end by
// calling end() or changing the status, and then lets Tick() find what happened.
class FakeClient : public VrtVpnClient {
public:
    FakeClient(const _Account &a, const ConnectionConfigStruct &e, std::shared_ptr<vrt::ProfileData> p,
               Script &script);
    void onTick() override;
    int32_t connect() override;
    int32_t stop(const std::string &user) override;
    void updateParams(const _session_params &) override;
    bool isActive() override { return active; }
    // The structure is zeroed before the status is set, so whatever else the control reads or
    // sends from it is zero rather than stack garbage.
    session_state state() override
    {
        session_state s{};
        s.status = status;
        return s;
    }
    // Ends as the protocol client would: inactive with a failure class.
    void end(int32_t failureClass, bool wasConnected)
    {
        // The activity flag is cleared last. The control may look at the client from another
        // thread, and once it sees the client inactive it must also find the failure class and the
        // connected flag that belong to this end.
        m_failureClass = failureClass;
        m_wasConnected = wasConnected;
        active = false;
    }

    // Both flags are atomic because the test, a supervision thread and a running connect may touch
    // them at the same time.
    std::atomic<bool> active{true};
    // Starts at 2, so a client counts as up as soon as it is made. The value 3 means
    // disconnecting: stop() sets it for a slow stop, and a test sets it for a connection that is
    // going by itself.
    std::atomic<int32_t> status{2};
    // The client doesn't own the script. Harness holds the script as a member declared before the
    // control, so the script is still there while the control is being destroyed.
    Script &script;
};

// What the factory makes and what the clients were asked.
struct Script {
    // Guards the call list and the list of clients, which several threads use. The scripted
    // results and switches below are read without it, so a test sets them before it starts the
    // call they are meant for.
    std::mutex lock;
    std::vector<std::string> calls;
    // Holds a share of each client made, so a client the control has already removed can still be
    // examined, as when a failover's profile is compared with that of the first client.
    std::vector<std::shared_ptr<FakeClient>> made;
    int32_t connectResult = 0;
    int32_t stopResult = 0;
    // False: a stopped client stays active and disconnecting until the
    // test ends it, as the protocol's disconnect takes its time.
    bool stopEndsAtOnce = true;
    // What the factory does when asked for a client. A thrown int32_t is expected back unchanged
    // as the connect's result (-1234), while a standard exception and a null pointer are both
    // expected to end as -1035.
    enum class Factory { Client, ThrowCode, ThrowStd, Nothing } factory = Factory::Client;

    void add(const std::string &call)
    {
        std::lock_guard<std::mutex> g(lock);
        calls.push_back(call);
    }
    // Returns a copy, so the caller can walk through the calls without the lock while other
    // threads go on recording.
    std::vector<std::string> seen()
    {
        std::lock_guard<std::mutex> g(lock);
        return calls;
    }
    // Null while nothing was made. Tests that use the result directly have first checked that a
    // connect succeeded or that the count is right.
    std::shared_ptr<FakeClient> last()
    {
        std::lock_guard<std::mutex> g(lock);
        return made.empty() ? nullptr : made.back();
    }
    size_t count()
    {
        std::lock_guard<std::mutex> g(lock);
        return made.size();
    }
};

FakeClient::FakeClient(const _Account &a, const ConnectionConfigStruct &e, std::shared_ptr<vrt::ProfileData> p,
                       Script &s)
    : VrtVpnClient(a, e, std::move(p)), script(s)
{
}
void FakeClient::onTick() { script.add("tick " + m_params.serverAddress); }
int32_t FakeClient::connect()
{
    script.add("connect " + m_params.serverAddress);
    return script.connectResult;
}
// The call is recorded before the result is chosen, so a failing stop shows up too. With a nonzero
// stopResult neither flag changes and the client stays up. With zero it either turns inactive at
// once or stays active with status 3 until the test calls end().
int32_t FakeClient::stop(const std::string &user)
{
    script.add("stop " + m_params.serverAddress + " by " + user);
    if (script.stopResult == 0) {
        if (script.stopEndsAtOnce)
            active = false;
        else
            status = 3;
    }
    return script.stopResult;
}
void FakeClient::updateParams(const _session_params &) { script.add("update " + m_params.serverAddress); }

ConnectionConfigStruct entry(const std::string &server)
{
    ConnectionConfigStruct c;
    c.serverAddressText = server;
    c.tcp = true;
    c.tcpPort = 8443;
    return c;
}

// The version goes into the account's own parameters and into each entry, so the two levels agree.
// With no servers given, the account has no entries, which the tests of the account-level server
// and of missing entries rely on. Authentication type 0 stands for a certificate account and 1 for
// a login with a password.
_Account account(int authType, std::vector<std::string> servers, uint32_t version = 4,
                 const std::string &user = "root")
{
    _Account a("work");
    a.user = user;
    a.authType = authType;
    a.userLogin = "login";
    a.params.rasVersion = version;
    for (const std::string &s : servers) {
        a.connections.push_back(entry(s));
        a.connections.back().rasVersion = version;
    }
    return a;
}

// The connection control with short waits, scripted clients, scripted
// logged-in users and scripted profile loads.
class Harness {
public:
    // Only fills in the options; the control itself is made at the first use of control(). The
    // callbacks capture this, so a Harness has to stay where it was built and can't be copied or
    // moved in any useful way.
    Harness()
    {
        VpnConnectionControl::Options o;
        o.makeClient = [this](int32_t, const _Account &a, const ConnectionConfigStruct &e,
                              std::shared_ptr<vrt::ProfileData> p) -> std::shared_ptr<VrtVpnClient> {
            switch (script.factory) {
            case Script::Factory::ThrowCode:
                // The cast matters: the exception has to be of type int32_t for the test to tell a
                // thrown result code from any other exception.
                throw int32_t(-1234);
            case Script::Factory::ThrowStd:
                throw std::runtime_error("no protocol library");
            case Script::Factory::Nothing:
                return nullptr;
            case Script::Factory::Client:
                break;
            }
            // The client is built outside the lock, and only adding it to the list is guarded. The
            // throwing and empty cases have left before this point, so script.count() counts real
            // clients only.
            auto c = std::make_shared<FakeClient>(a, e, std::move(p), script);
            std::lock_guard<std::mutex> g(script.lock);
            script.made.push_back(c);
            return c;
        };
        // A false return means that the users couldn't be read, which is a different case from an
        // empty set: the first refuses the connect with -1200, the second allows it.
        o.loggedUsers = [this](std::set<std::string> &out) {
            std::lock_guard<std::mutex> g(usersLock);
            if (usersUnreadable)
                return false;
            out = users;
            return true;
        };
        // Each load takes the next result from the queue, and an empty queue means success. With
        // {-1086, 0} the first load fails, the second succeeds, and so does any load after them.
        // The arguments are recorded before the result is chosen, so failed loads are counted as
        // well.
        o.initProfile = [this](vrt::ProfileData &, const _Account &, const std::string &password,
                               const std::string &pin, bool storePassword, bool storePin) {
            std::lock_guard<std::mutex> g(profileLock);
            loads.push_back({password, pin, storePassword, storePin});
            // Runs while profileLock is held, and that mutex isn't recursive, so a hook must not
            // start another profile load on the same thread.
            if (onLoad)
                onLoad();
            if (profileResults.empty())
                return 0;
            const int r = profileResults.front();
            profileResults.pop_front();
            return r;
        };
        // Keeps what the control hands to the storage library, so a test can call the callback as
        // the library would. The word is the value the callback gets back as its first argument,
        // and a word of 0 shows that the control has withdrawn itself.
        o.installPinCallback = [this](edo_GetPINCode_F callback, unsigned long word) {
            pinCallback = callback;
            pinWord = word;
        };
        // The name is filled in either way; the return value alone says whether the device is
        // known. With deviceKnown false the recovery cases expect -1085 and no prompt.
        o.deviceName = [this](const std::string &, std::string &name) {
            name = "Token 1";
            return deviceKnown;
        };
        o.logoutDevice = [this](const std::string &) { return deviceKnown; };
        o.reinitCrypto = [this] { ++reinits; };
        // These waits keep the tests short. A prompt waits 2000 rounds of 5 ms, 10 seconds, which
        // is ample for an Answerer thread. The wait for an older connection is 30 polls of 1 ms,
        // about 30 ms. Tests that need another window change the value before the first control().
        o.tickPause = std::chrono::milliseconds(0);
        o.answerPoll = std::chrono::milliseconds(5);
        o.answerRounds = 2000;
        o.disconnectPoll = std::chrono::milliseconds(1);
        options = o;
    }

    // Made on first use so that a test can still change options after building the Harness.
    // Nothing guards the creation, so the first call has to come before a test starts threads that
    // use the control.
    VpnConnectionControl &control()
    {
        if (!cc)
            cc = std::make_unique<VpnConnectionControl>(options);
        return *cc;
    }
    void setUsers(std::set<std::string> u)
    {
        std::lock_guard<std::mutex> g(usersLock);
        users = std::move(u);
    }
    // The account of a finished connect, without its profile load.
    int connect(const _Account &a, int32_t index = -1)
    {
        // Calls the connect procedure below the command level: no request is parsed and no stored
        // configuration is read. The password and PIN are empty, nothing is to be stored, and
        // index -1 leaves the whole entry list in use.
        return control().createConnections(a, "", "", false, false, index);
    }

    // The arguments of one profile load, which show what a retry passed on, such as a newly typed
    // password or PIN.
    struct Load {
        std::string password, pin;
        bool storePassword, storePin;
    };

    VpnConnectionControl::Options options;
    Script script;
    std::mutex usersLock;
    std::set<std::string> users{"root"};
    bool usersUnreadable = false;
    std::mutex profileLock;
    std::deque<int> profileResults;
    std::vector<Load> loads;
    std::function<void()> onLoad;
    bool deviceKnown = true;
    edo_GetPINCode_F pinCallback = nullptr;
    unsigned long pinWord = 0;
    int reinits = 0;
    // Declared last and so destroyed first. The control withdraws its PIN callback when it goes,
    // which writes to pinCallback and pinWord above, and its other callbacks use the locks and the
    // script, so all of these must outlive it.
    std::unique_ptr<VpnConnectionControl> cc;
};

// The user interface's side of the questions: answers each prompt in turn.
class Answerer {
public:
    using Answer = std::function<void(VpnConnectionControl &)>;
    // Starts a thread that plays the user, because the call that asks the question blocks on the
    // test's thread until an answer comes. The control has to outlive this object, since the
    // thread keeps a reference to it.
    Answerer(VpnConnectionControl &cc, std::vector<Answer> answers) : answers(std::move(answers))
    {
        worker = std::thread([this, &cc] {
            size_t next = 0;
            while (!done) {
                // When the answers are used up the thread keeps idling, so a further prompt stays
                // unanswered and runs into the control's own timeout. The member is named with
                // this-> because the constructor's parameter of the same name has already been
                // moved from.
                if (next < this->answers.size() && cc.waitingForAnswer()) {
                    this->answers[next++](cc);
                    // Waits until the control has taken the answer. Without this the next round
                    // could find the same prompt still open and spend the following answer on it,
                    // and every later prompt would get the wrong one.
                    while (!done && cc.waitingForAnswer())
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~Answerer()
    {
        // The flag is set before the join, and both loops of the thread check it, so the
        // destructor returns even if answers are left over or a prompt is still open.
        done = true;
        worker.join();
    }

private:
    std::vector<Answer> answers;
    std::atomic<bool> done{false};
    std::thread worker;
};

VrtSecContainer secret(const std::string &text)
{
    VrtSecContainer out;
    out.assign(reinterpret_cast<const uint8_t *>(text.data()), text.size());
    return out;
}
// The text is captured by value because the answer runs later, on the Answerer's thread, when the
// caller's string may be gone.
Answerer::Answer password(const std::string &text)
{
    return [text](VpnConnectionControl &cc) { cc.setNewPasswdAnswer(true, secret(text), false); };
}
Answerer::Answer pin(const std::string &text)
{
    return [text](VpnConnectionControl &cc) { cc.setNewPinAnswer(true, secret(text), false); };
}
// A declined prompt still has to be answered: false with an empty secret ends the control's wait
// at once, where silence would last until the timeout.
Answerer::Answer declinePassword()
{
    return [](VpnConnectionControl &cc) { cc.setNewPasswdAnswer(false, VrtSecContainer(), false); };
}
Answerer::Answer declinePin()
{
    return [](VpnConnectionControl &cc) { cc.setNewPinAnswer(false, VrtSecContainer(), false); };
}
// This question is a plain yes or no, so unlike the password and PIN answers it carries no secret.
Answerer::Answer entropy(bool accepted)
{
    return [accepted](VpnConnectionControl &cc) { cc.setNewEntropyAnswer(accepted); };
}

// The remaining attempts the password prompts of `code` announced.
// The frames the control sent: the first answered the fixture's NOP.
std::vector<vrt::test::PeerFrame> sent(const vpnfx::Notices &n)
{
    std::vector<vrt::test::PeerFrame> frames = n.gui.frames();
    // A NOP command is answered with a finish, so leaving that first frame in would make each
    // count of finishes one too high.
    if (!frames.empty())
        frames.erase(frames.begin());
    return frames;
}

// Reads the first four bytes of each matching frame as a number in the machine's byte order and
// ignores the rest of the payload. The bytes are copied because a payload needn't be aligned for
// an int32_t. Frames too short for a number are skipped.
std::vector<int32_t> remainingAttempts(const vpnfx::Notices &n, int32_t code)
{
    std::vector<int32_t> out;
    for (const auto &f : sent(n))
        if (f.code == code && f.payload.size() >= 4) {
            int32_t v;
            std::memcpy(&v, f.payload.data(), 4);
            out.push_back(v);
        }
    return out;
}

// The result codes of the finish frames in order of arrival. Tests compare the whole list to show
// that no extra finish was sent, after waiting for the number they expect.
std::vector<int32_t> finishes(const vpnfx::Notices &n)
{
    std::vector<int32_t> out;
    for (const auto &f : sent(n))
        if (f.code == REPLY_FINISH_TYPE && f.payload.size() >= 4) {
            int32_t v;
            std::memcpy(&v, f.payload.data(), 4);
            out.push_back(v);
        }
    return out;
}

// Frames reach the test's socket asynchronously: waits until `code` came
// `count` times.
bool waitForCode(const vpnfx::Notices &n, int32_t code, size_t count = 1)
{
    // Each round takes the frames anew and counts from zero. More frames than asked for also
    // satisfy the wait, so a test that needs an exact number compares the list afterwards.
    return vrt::test::waitUntil([&] {
        size_t seen = 0;
        for (const auto &f : sent(n))
            seen += f.code == code;
        return seen >= count;
    });
}

// Session parameters without a server address select no particular client, so a Disconnect with
// them is meant for all clients that the user may stop.
_session_params everyClient() { return _session_params(); }
_user_params commander(const std::string &name)
{
    _user_params u;
    // Copies at most one byte less than the field holds, so a long name is cut and can't run over
    // the end of the field.
    std::memcpy(u.userName, name.data(), std::min(name.size(), sizeof u.userName - 1));
    return u;
}

// ---- the logged-in user and client creation ----------------------------

TEST(ConnectionControl, CreationFollowsTheLoggedInUsers)
{
    // The account belongs to root in each row. One other user (-1202) is told apart from several
    // users (-1201) even if root is among them, and an unreadable list (-1200) is not taken for an
    // empty one.
    struct Case {
        const char *name;
        std::set<std::string> users;
        bool unreadable;
        int expected;
    } cases[] = {
        {"two users logged in", {"root", "bob"}, false, -1201},
        {"another user logged in", {"bob"}, false, -1202},
        {"users unreadable", {}, true, -1200},
        {"the account's user", {"root"}, false, 0},
        {"nobody logged in", {}, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vpnfx::Notices notices;
        Harness h;
        h.setUsers(c.users);
        h.usersUnreadable = c.unreadable;
        EXPECT_EQ(h.connect(account(0, {"a.test"})), c.expected);
        // Both counts are needed: the control's shows what is listed, and the script's shows
        // whether the factory was asked at all. A refused connect must not get as far as making a
        // client.
        EXPECT_EQ(h.control().clientCount(), c.expected == 0 ? 1u : 0u);
        EXPECT_EQ(h.script.count(), c.expected == 0 ? 1u : 0u);
    }
}

TEST(ConnectionControl, TheSessionRecordsNameTheLoggedInUsers)
{
    // No session record file: nobody is logged in, and a connect is
    // allowed.
    vpnfx::Notices notices;
    vrt::test::TempDir dir;
    Harness h;
    // Without the callback the control reads the session records at utmpPath itself. The path
    // points into a fresh folder that holds no such file, so the result doesn't depend on who is
    // logged in on the test machine.
    h.options.loggedUsers = nullptr;
    h.options.utmpPath = dir.path() + "/utmp";
    EXPECT_EQ(h.connect(account(0, {"a.test"})), 0);
    EXPECT_EQ(h.control().clientCount(), 1u);
}

TEST(ConnectionControl, FailedCreationsListNothing)
{
    // Each row fails at another stage: before the factory, inside it, or in the connect of a
    // client that was really made. The result differs, but what is left behind must be the same,
    // which is nothing.
    struct Case {
        const char *name;
        int authType;
        uint32_t version;
        Script::Factory factory;
        int32_t connectResult;
        int expected;
    } cases[] = {
        {"unknown authentication type", 2, 4, Script::Factory::Client, 0, -1035},
        {"login on the older protocol", 1, 3, Script::Factory::Client, 0, -1035},
        {"factory throws a code", 0, 4, Script::Factory::ThrowCode, 0, -1234},
        {"factory throws an exception", 0, 4, Script::Factory::ThrowStd, 0, -1035},
        {"factory gives nothing", 0, 4, Script::Factory::Nothing, 0, -1035},
        {"connect fails", 0, 4, Script::Factory::Client, -1041, -1041},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vpnfx::Notices notices;
        Harness h;
        h.script.factory = c.factory;
        h.script.connectResult = c.connectResult;
        EXPECT_EQ(h.connect(account(c.authType, {"a.test"}, c.version)), c.expected);
        EXPECT_EQ(h.control().clientCount(), 0u);
        // A channel is taken for a client before its connect has succeeded or failed. One left
        // marked as busy would be lost for good, and enough failures would use up all of them.
        const auto channels = h.control().channels();
        EXPECT_EQ(std::count(channels.begin(), channels.end(), true), 0);
    }
}

TEST(ConnectionControl, AllChannelsInUseMakesNoClient)
{
    vpnfx::Notices notices;
    Harness h;
    // With each channel marked busy the connect has to fail with -1036 before the factory is
    // called. Freeing only number 5 then shows that the search finds the one gap and that the
    // client is told its number.
    for (int c = 0; c < VpnConnectionControl::kChannels; ++c)
        h.control().setChannelBusy(c, true);
    EXPECT_EQ(h.connect(account(0, {"a.test"})), -1036);
    EXPECT_EQ(h.script.count(), 0u);

    h.control().setChannelBusy(5, false);
    EXPECT_EQ(h.connect(account(0, {"a.test"})), 0);
    EXPECT_EQ(h.script.last()->m_params.channel, 5);
}

TEST(ConnectionControl, ARepeatedConnectReportsTheConnection)
{
    vpnfx::Notices notices;
    Harness h;
    ASSERT_EQ(h.connect(account(0, {"a.test"})), 0);
    EXPECT_EQ(h.connect(account(0, {"a.test"})), 0);
    EXPECT_EQ(h.script.count(), 1u);
    // Outside a command (no one waits for its answer): told as connection
    // information.
    ASSERT_TRUE(waitForCode(notices, REPLY_CONNECTION_INFO_TYPE));
    EXPECT_EQ(notices.texts(REPLY_CONNECTION_INFO_TYPE),
              std::vector<std::string>{"Connection to the access server has been already established"});
    EXPECT_TRUE(notices.texts(REPLY_SUCCESS_TYPE).empty());
}

TEST(ConnectionControl, AnotherUsersConnectionThatStaysEndsTheWait)
{
    vpnfx::Notices notices;
    Harness h;
    // With root logged in, Bob's account would be refused with -1202. With nobody logged in both
    // accounts may connect, so the test reaches the wait for the other user's connection.
    h.setUsers({});
    ASSERT_EQ(h.connect(account(0, {"bob.test"}, 4, "bob")), 0);

    // Still connected: 30 polls, then the wait gives up.
    EXPECT_EQ(h.connect(account(0, {"a.test"})), -1022);
    EXPECT_EQ(h.script.count(), 1u);
    ASSERT_TRUE(waitForCode(notices, REPLY_CONNECTION_INFO_TYPE));
    EXPECT_EQ(notices.texts(REPLY_CONNECTION_INFO_TYPE).front(), "Awaiting for the previous connection close");

    // Removed meanwhile by the supervision, which has no other server of
    // Bob's to fail over to: the new connect goes on.
    std::thread supervision([&] {
        // The pause falls inside the connect's wait of about 30 ms, so the removal happens while
        // the connect is polling and not before it starts.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        h.script.made.front()->end(0, true);
        h.control().Tick();
    });
    EXPECT_EQ(h.connect(account(0, {"a.test"})), 0);
    supervision.join();
    EXPECT_EQ(h.script.count(), 2u);
    EXPECT_EQ(h.script.last()->m_params.username, "root");
}

// A connect of the account whose connection is going (stopped by its
// disconnect, or ending on its own) waits for the supervision to remove the
// old client and then makes its own: never "already established" with
// nothing up, and the removal fails over to no other server meanwhile.
TEST(ConnectionControl, AConnectAfterTheAccountsConnectionWentMakesANewOne)
{
    // The four ways differ in what the control sees when the new connect arrives: Stopped and
    // Ended leave an inactive client that isn't removed yet, StoppedSlowly and Ending leave an
    // active one with status 3.
    enum class Going { Stopped, StoppedSlowly, Ended, Ending };
    const struct Case {
        const char *name;
        Going going;
    } cases[] = {
        {"stopped by a disconnect, ended at once", Going::Stopped},
        {"stopped by a disconnect, still disconnecting", Going::StoppedSlowly},
        {"ended on its own, not yet removed", Going::Ended},
        {"disconnecting on its own", Going::Ending},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vpnfx::Notices notices;
        Harness h;
        h.script.stopEndsAtOnce = c.going != Going::StoppedSlowly;
        // The second server is there to catch a mistake: if the removal of the old client started
        // a failover, "connect b.test" would show up among the calls.
        const _Account a = account(0, {"a.test", "b.test"});
        ASSERT_EQ(h.connect(a), 0);
        const std::shared_ptr<FakeClient> old = h.script.last();
        switch (c.going) {
        case Going::Stopped:
        case Going::StoppedSlowly:
            h.control().Disconnect(everyClient(), commander("root"));
            break;
        case Going::Ended:
            old->end(0, true);
            break;
        case Going::Ending:
            old->status = 3;
            break;
        }
        // The command handler clears the stop when the connect arrives.
        h.control().clearStop();
        // Looks for the notice the connect sends when it starts to wait. It serves twice, to time
        // the supervision thread and to prove at the end that the connect did wait.
        const auto waiting = [&] {
            const std::vector<std::string> infos = notices.texts(REPLY_CONNECTION_INFO_TYPE);
            return std::find(infos.begin(), infos.end(), "Awaiting for the previous connection close") != infos.end();
        };
        // Set once the connect has returned. The supervision thread watches it in both of its
        // waits, so a connect that returns without ever waiting doesn't hold up the join.
        std::atomic<bool> done{false};
        std::thread supervision([&] {
            // Once the connect waits, the old client ends and the
            // supervision removes it.
            vrt::test::waitUntil([&] { return done || waiting(); });
            // Only the slow stop and the client that is disconnecting by itself are still active
            // here; in the other two cases end() or the stop has already made the client inactive.
            if (old->active)
                old->end(0, true);
            // Ticks go on until the connect returns, because a single tick could come at a moment
            // when there is nothing to remove. Further ticks leave the new client alone, as it is
            // active.
            while (!done) {
                h.control().Tick();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        const int connected = h.connect(a);
        done = true;
        supervision.join();
        EXPECT_EQ(connected, 0);
        ASSERT_EQ(h.script.count(), 2u);
        EXPECT_EQ(h.control().clientCount(), 1u);
        EXPECT_TRUE(h.script.last()->isActive());
        std::vector<std::string> connects;
        for (const std::string &call : h.script.seen())
            if (call.rfind("connect ", 0) == 0)
                connects.push_back(call);
        // The second connect begins at the first server again, like any new connect, and nothing
        // was tried in between.
        EXPECT_EQ(connects, (std::vector<std::string>{"connect a.test", "connect a.test"}));
        // The text about an established connection is sent as connection information or as a
        // success, depending on whether a command is waiting, so both kinds are searched.
        std::vector<std::string> texts = notices.texts(REPLY_CONNECTION_INFO_TYPE);
        for (const std::string &t : notices.texts(REPLY_SUCCESS_TYPE))
            texts.push_back(t);
        for (const std::string &t : texts)
            EXPECT_EQ(t.find("already established"), std::string::npos) << t;
        EXPECT_TRUE(waiting());
    }
}

// A disconnect while the connect waits for the old client ends the connect:
// nothing is made, and the old client's removal starts nothing either.
TEST(ConnectionControl, ADisconnectEndsAConnectThatWaitsForTheOldClient)
{
    vpnfx::Notices notices;
    Harness h;
    // The slow stop keeps the old client active, so the second connect has something to wait for.
    // The expected -3000 shows that the disconnect ended the wait; a wait that merely ran out
    // would give -1022.
    h.script.stopEndsAtOnce = false;
    const _Account a = account(0, {"a.test", "b.test"});
    ASSERT_EQ(h.connect(a), 0);
    h.control().Disconnect(everyClient(), commander("root"));
    // The first disconnect left its stop set. It is cleared here as for a new connect command, so
    // the -3000 below can only come from the second disconnect.
    h.control().clearStop();
    std::thread user([&] {
        vrt::test::waitUntil([&] {
            const std::vector<std::string> infos = notices.texts(REPLY_CONNECTION_INFO_TYPE);
            return std::find(infos.begin(), infos.end(), "Awaiting for the previous connection close") != infos.end();
        });
        h.control().Disconnect(everyClient(), commander("root"));
    });
    EXPECT_EQ(h.connect(a), -3000);
    user.join();
    // The last client made is still the old one, since the cancelled connect made none. After it
    // ends, the tick may only remove it: one client made in all means no failover to b.test.
    h.script.last()->end(0, true);
    h.control().Tick();
    EXPECT_EQ(h.control().clientCount(), 0u);
    EXPECT_EQ(h.script.count(), 1u);
}

// ---- users logging in and out while a connection runs -------------------

TEST(ConnectionControl, TheConnectionBelongsToTheLoggedInUser)
{
    // Each row gives the users at the time of the connect and at the next tick. A connection made
    // with nobody logged in goes on while that stays so, and closes when another user appears. A
    // connection of a logged-in user closes when that user leaves or is joined by a second one.
    struct Case {
        const char *name;
        std::set<std::string> atConnect, later;
        bool closed;
        const char *text; // information text, "" for none
    } cases[] = {
        {"nobody logged in, still nobody", {}, {}, false, ""},
        {"nobody logged in, then another user", {}, {"bob"}, true,
         "Current user of the operation system has been changed. Connection will be broken"},
        {"a second user logs in", {"root"}, {"root", "bob"}, true,
         "The operation system is used by multiple users. Connection will be broken"},
        {"the user logs out", {"root"}, {}, true, ""},
        {"the user stays", {"root"}, {"root"}, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vpnfx::Notices notices;
        Harness h;
        h.setUsers(c.atConnect);
        // The notices' client asked for the connect: the supervision's
        // finish answers it.
        int connected = -1;
        notices.asCommand([&] { connected = h.connect(account(0, {"a.test"})); }, true);
        ASSERT_EQ(connected, 0);
        h.setUsers(c.later);
        h.control().Tick();
        EXPECT_EQ(h.script.last()->isActive(), !c.closed);
        if (c.closed) {
            ASSERT_TRUE(waitForCode(notices, REPLY_FINISH_TYPE));
            EXPECT_TRUE(h.control().stopped());
            // The next tick removes the stopped client and starts nothing.
            h.control().Tick();
            EXPECT_EQ(h.control().clientCount(), 0u);
            EXPECT_EQ(h.script.count(), 1u);
        }
        // A closed connection also announces that it is disconnecting from the server. That text
        // is left out here, so only the reason for the closing is compared.
        std::vector<std::string> infos;
        for (const std::string &t : notices.texts(REPLY_CONNECTION_INFO_TYPE))
            if (t.find("Disconnecting") == std::string::npos)
                infos.push_back(t);
        // An empty text in the row stands for an empty list: a user who just logs out gets no
        // explanation, and neither does a connection that goes on.
        EXPECT_EQ(infos, *c.text ? std::vector<std::string>{c.text} : std::vector<std::string>{});
    }
}

// ---- commands ----------------------------------------------------------

TEST(ConnectionControl, DisconnectStopsTheClientsAndEndsTheCommand)
{
    vpnfx::Notices notices;
    Harness h;
    // With no client to stop, the command still has to be answered, or the one who sent it would
    // wait for ever.
    notices.asCommand([&] { h.control().Disconnect(everyClient(), commander("root")); });
    ASSERT_TRUE(waitForCode(notices, REPLY_FINISH_TYPE));

    h.control().clearStop();
    int connected = -1;
    notices.asCommand([&] { connected = h.connect(account(0, {"a.test"})); }, true);
    ASSERT_EQ(connected, 0);
    notices.asCommand([&] { h.control().Disconnect(everyClient(), commander("root")); });
    ASSERT_TRUE(waitForCode(notices, REPLY_FINISH_TYPE, 2));
    EXPECT_EQ(h.script.seen().back(), "stop a.test by root");
    EXPECT_EQ(notices.texts(REPLY_CONNECTION_INFO_TYPE),
              std::vector<std::string>{"Disconnecting from the access server a.test by user command"});
    // Removed at the next tick, its channel freed. The finish the tick sends
    // answers nobody: the disconnect's own ended the connect's wait.
    h.control().Tick();
    EXPECT_EQ(h.control().clientCount(), 0u);
    EXPECT_FALSE(h.control().channels()[0]);
    // A command of the client's after it: its finish is the third.
    ASSERT_TRUE(notices.gui.send(notices.path, COMMAND_NOP_TYPE));
    ASSERT_TRUE(waitForCode(notices, REPLY_FINISH_TYPE, 3));
    // One finish each for the disconnect without clients, the disconnect from a.test and the NOP.
    // A finish sent to the client by the tick's removal would have made a fourth.
    EXPECT_EQ(finishes(notices), (std::vector<int32_t>{0, 0, 0}));
}

TEST(ConnectionControl, AFailingStopIsReportedAndKeepsTheClient)
{
    vpnfx::Notices notices;
    Harness h;
    ASSERT_EQ(h.connect(account(0, {"a.test"})), 0);
    // A failing stop changes nothing in the client, so the tick finds it active and keeps it. The
    // user hears of the failure as connection information, and no finish may claim that the
    // disconnect was done.
    h.script.stopResult = -1041;
    h.control().Disconnect(everyClient(), commander("root"));
    h.control().Tick();
    EXPECT_EQ(h.control().clientCount(), 1u);
    ASSERT_TRUE(waitForCode(notices, REPLY_CONNECTION_INFO_TYPE));
    EXPECT_TRUE(finishes(notices).empty());
}

TEST(ConnectionControl, AServerAnswerForAnUnknownAccountReachesNoClient)
{
    vpnfx::Notices notices;
    Harness h;
    // The notices' client asked for the connect; the answer (no command of
    // its own) ends the connect's wait.
    int connected = -1;
    notices.asCommand([&] { connected = h.connect(account(0, {"a.test"})); }, true);
    ASSERT_EQ(connected, 0);
    // A request naming a user the account database lacks: no account.
    std::string payload(16, '\0');
    // The lengths of "nosuch-user" (11) and "work" (4), each stored as eight bytes ahead of the
    // names.
    const uint64_t lengths[2] = {11, 4};
    std::memcpy(&payload[0], lengths, 16);
    // The two literals are joined by the compiler, so the names follow each other without a
    // separator and only the lengths tell where one ends.
    payload += "nosuch-user" "work";
    // Two zero lengths for the secrets (16 bytes) and an index of 0 (4 bytes). The request is thus
    // complete at 16 + 15 + 20 = 51 bytes, and it fails because of the unknown user and not
    // because it is cut short.
    payload += std::string(16 + 4, '\0');
    h.control().SetServerAnswer(UserInterface::Message(COMMAND_ACCEPT_SERVER_TYPE, payload.data(), payload.size()),
                                true);
    // The value -1 means that the client has received no answer yet.
    EXPECT_EQ(h.script.last()->m_serverAnswer.load(), -1);
    ASSERT_TRUE(waitForCode(notices, REPLY_FINISH_TYPE));
    EXPECT_EQ(notices.texts(REPLY_CONNECTION_INFO_TYPE),
              std::vector<std::string>{"Connection to the access server has not been established"});
}

TEST(ConnectionControl, StatisticsAndParametersGoToTheSelectedClients)
{
    vpnfx::Notices notices;
    Harness h;
    ASSERT_EQ(h.connect(account(0, {"a.test"})), 0);
    _session_params other;
    std::strncpy(other.serverAddress, "b.test", sizeof other.serverAddress);
    _session_params mine;
    std::strncpy(mine.serverAddress, "a.test", sizeof mine.serverAddress);
    // The return value is the number of clients reported on. A null selection takes each client of
    // the user, while a selection with a server address takes only the client of that server.
    EXPECT_EQ(h.control().SendStatistics(nullptr, "root"), 1);
    EXPECT_EQ(h.control().SendStatistics(&other, "root"), 0);
    EXPECT_EQ(h.control().SendStatistics(&mine, "root"), 1);
    // Two state frames, one for each of the two calls that returned 1.
    ASSERT_TRUE(waitForCode(notices, REPLY_STATE_TYPE, 2));
    // The first call names a server without a client and the second names none, so a single
    // "update a.test" shows that the selection applies to parameters as it does to statistics.
    h.control().UpdateParams(&other, "root");
    h.control().UpdateParams(nullptr, "root");
    const std::vector<std::string> calls = h.script.seen();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "update a.test"), 1);
}

// A user's commands reach that user's own connection only; root's reach
// every one. A user who owns nothing ends nobody's connection or connect.
TEST(ConnectionControl, AnotherUsersCommandsLeaveTheConnectionAlone)
{
    vpnfx::Notices notices;
    Harness h;
    h.setUsers({"alice"});
    ASSERT_EQ(h.connect(account(0, {"a.test"}, 4, "alice")), 0);
    EXPECT_EQ(h.control().connectionOwner(), "alice");
    EXPECT_EQ(h.control().SendStatistics(nullptr, "bob"), 0);
    // An empty user name is not a wildcard: it matches no owner and gets nothing, just as Bob's
    // does.
    EXPECT_EQ(h.control().SendStatistics(nullptr, ""), 0);
    EXPECT_EQ(h.control().SendStatistics(nullptr, "alice"), 1);
    h.control().UpdateParams(nullptr, "bob");
    std::vector<std::string> calls = h.script.seen();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "update a.test"), 0);

    notices.asCommand([&] { h.control().Disconnect(everyClient(), commander("bob")); });
    ASSERT_TRUE(waitForCode(notices, REPLY_FINISH_TYPE));
    EXPECT_FALSE(h.control().stopped()) << "a connect of alice's would have ended";
    EXPECT_TRUE(h.script.last()->isActive());
    calls = h.script.seen();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string &c) { return c.rfind("stop ", 0) == 0; }),
              0);

    // The same command from the owner both stops the client and sets the stop, which shows that
    // Bob's was turned away because of his name and not because of the state of the connection.
    h.control().Disconnect(everyClient(), commander("alice"));
    EXPECT_TRUE(h.control().stopped());
    EXPECT_EQ(h.script.seen().back(), "stop a.test by alice");
}

// ---- two accounts: a live connection and another account's connect -----

// Alice's connection is up, nobody logged in (so both may connect), and
// Bob's connect comes before her connection drops, while it drops, between
// the removal of her client and its failover, or is cancelled by Bob while
// it runs. Her failover runs with her account, her servers and her profile;
// Bob's connect takes no slot of hers, changes nothing stored for her
// connection, and ends with its own answer: the wait for her connection
// given up.
TEST(TwoAccounts, AnotherAccountsConnectChangesNothingOfALiveConnection)
{
    // The moments at which Bob's connect meets the drop of Alice's connection. His result is -1022
    // where he gets as far as waiting for her connection, and -1086, the error of his profile
    // load, where he cancels at the password prompt.
    enum class When { Before, DuringAPrompt, BeforeTheFailover, CancelledDuringAPrompt };
    const struct Case {
        const char *name;
        When when;
        int bobsResult;
    } cases[] = {
        {"Bob's connect ended before the drop", When::Before, -1022},
        {"Bob's connect asks him for his key password during the drop", When::DuringAPrompt, -1022},
        {"Bob's connect comes between the removal and the failover", When::BeforeTheFailover, -1022},
        {"Bob cancels his connect during the drop", When::CancelledDuringAPrompt, -1086},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vpnfx::Notices notices;
        Harness h;
        h.setUsers({});
        // Bob's wait for her connection lasts long enough for the test to
        // act while it runs.
        h.options.disconnectPoll = std::chrono::milliseconds(20);
        // Each profile knows the account it was loaded for; Bob's first load
        // asks for his key password where the case says so.
        bool bobAsked = c.when == When::DuringAPrompt || c.when == When::CancelledDuringAPrompt;
        // Takes the place of the Harness's scripted load, so profileResults and loads play no part
        // in this test. Writing the account into the profile makes it visible later whose profile
        // a client was given.
        h.options.initProfile = [&bobAsked](vrt::ProfileData &profile, const _Account &a, const std::string &,
                                            const std::string &, bool, bool) {
            profile.account = a;
            if (a.user == "bob" && bobAsked) {
                // Cleared before the failure is returned, so Bob is asked once and the load after
                // his answer succeeds.
                bobAsked = false;
                return -1086;
            }
            return 0;
        };
        _Account alice = account(0, {"a1.test", "a2.test"}, 4, "alice");
        alice.name = "alices";
        _Account bob = account(0, {"b1.test", "b2.test"}, 4, "bob");
        bob.name = "bobs";
        ASSERT_EQ(h.connect(alice), 0);
        const std::shared_ptr<FakeClient> first = h.script.last();

        // No connect returns 1 here, so a run in which Bob's connect never stored its result fails
        // the comparison below.
        int bobs = 1;
        std::thread bobsConnect;
        // Bob's connect blocks while it prompts or waits, so it needs a thread of its own. The
        // result is read only after that thread has been joined.
        const auto startBob = [&] { bobsConnect = std::thread([&] { bobs = h.connect(bob); }); };
        switch (c.when) {
        case When::Before:
            bobs = h.connect(bob);
            first->end(0, true);
            h.control().Tick();
            break;
        case When::DuringAPrompt:
        case When::CancelledDuringAPrompt:
            startBob();
            // The drop has to happen while the prompt is open, so the test waits for the prompt
            // and doesn't rely on a pause.
            ASSERT_TRUE(vrt::test::waitUntil([&] { return h.control().waitingForAnswer(); }));
            first->end(0, true);
            if (c.when == When::CancelledDuringAPrompt)
                h.control().Disconnect(everyClient(), commander("bob"));
            h.control().Tick();
            if (c.when == When::DuringAPrompt)
                h.control().setNewPasswdAnswer(true, secret("bobs key"), false);
            bobsConnect.join();
            break;
        case When::BeforeTheFailover:
            first->end(0, true);
            // The removal and the failover are called one after the other instead of through
            // Tick(), which opens the gap between them for Bob's connect.
            ASSERT_TRUE(h.control().RemoveFailedClient());
            // Bob gives up after 30 polls of 20 ms, about 600 ms. Waiting for his notice before
            // the failover makes sure that he is really inside that wait, with Alice's client gone
            // and its successor not yet made.
            startBob();
            ASSERT_TRUE(vrt::test::waitUntil([&] {
                const std::vector<std::string> infos = notices.texts(REPLY_CONNECTION_INFO_TYPE);
                return std::find(infos.begin(), infos.end(), "Awaiting for the previous connection close") !=
                       infos.end();
            }));
            EXPECT_TRUE(h.control().Reconnect());
            bobsConnect.join();
            break;
        }
        EXPECT_EQ(bobs, c.bobsResult);

        // Her failover: the next of her servers, with her account and the
        // profile loaded for it, listed alone.
        ASSERT_EQ(h.script.count(), 2u);
        const std::shared_ptr<FakeClient> second = h.script.last();
        EXPECT_EQ(second->m_params.serverAddress, "a2.test");
        EXPECT_EQ(second->m_params.username, "alice");
        ASSERT_TRUE(second->m_profile);
        // The very same profile object, compared by pointer: a failover reuses what was loaded for
        // the connection and must not pick up the profile that Bob's connect has loaded since.
        EXPECT_EQ(second->m_profile, first->m_profile);
        EXPECT_EQ(second->m_profile->account.user, "alice");
        EXPECT_EQ(h.control().clientCount(), 1u);
        EXPECT_EQ(h.control().connectionOwner(), "alice");
        EXPECT_EQ(h.control().account().user, "alice");
        EXPECT_EQ(h.control().account().name, "alices");
        EXPECT_EQ(h.control().profile(), first->m_profile);

        // And the one after it: her first server again, still hers.
        second->end(0, true);
        h.control().Tick();
        ASSERT_EQ(h.script.count(), 3u);
        EXPECT_EQ(h.script.last()->m_params.serverAddress, "a1.test");
        EXPECT_EQ(h.script.last()->m_params.username, "alice");
    }
}

// ---- supervision -------------------------------------------------------

TEST(ConnectionSupervision, OneInactiveClientIsRemovedPerTick)
{
    vpnfx::Notices notices;
    Harness h;
    h.control().Tick(); // with no clients only a pause
    EXPECT_TRUE(h.script.seen().empty());

    _Account a = account(0, {"a.test", "b.test"});
    Script &s = h.script;
    auto first = std::make_shared<FakeClient>(a, a.connections[0], nullptr, s);
    auto second = std::make_shared<FakeClient>(a, a.connections[1], nullptr, s);
    // These clients are listed by adoptClient without a connect, so the test assigns the channels
    // itself and gives the same number to the client and to the call.
    first->m_params.channel = 0;
    second->m_params.channel = 1;
    h.control().adoptClient(first, 0);
    h.control().adoptClient(second, 1);
    notices.asCommand([&] { h.control().Disconnect(everyClient(), commander("root")); });
    // The disconnect has made both clients inactive at once, yet a tick takes away only one and
    // frees only that one's channel. The second has to wait for the next tick.
    h.control().Tick();
    EXPECT_EQ(h.control().clientCount(), 1u);
    EXPECT_FALSE(h.control().channels()[0]);
    EXPECT_TRUE(h.control().channels()[1]);
    h.control().Tick();
    EXPECT_EQ(h.control().clientCount(), 0u);
    EXPECT_FALSE(h.control().channels()[1]);
    // The disconnect's finish; the removals' answer nobody (nothing was
    // restarted): a command of the client's after them gets the second.
    ASSERT_TRUE(notices.gui.send(notices.path, COMMAND_NOP_TYPE));
    ASSERT_TRUE(waitForCode(notices, REPLY_FINISH_TYPE, 2));
    EXPECT_EQ(finishes(notices), (std::vector<int32_t>{0, 0}));
}

TEST(ConnectionSupervision, ARefusedLoginIsRetriedFiveTimesThenFailsOver)
{
    vpnfx::Notices notices;
    Harness h;
    ASSERT_EQ(h.connect(account(1, {"a.test", "b.test"})), 0);
    // Five answers for six refusals: the sixth must not prompt any more. The answers come from
    // another thread because Tick() itself blocks while it asks.
    Answerer ui(h.control(), {password("p1"), password("p2"), password("p3"), password("p4"), password("p5")});
    // The first connect and five retries give six connects to a.test; the sixth refusal then moves
    // on to b.test, which makes seven.
    for (int failure = 0; failure < 6; ++failure) {
        h.script.last()->end(VpnConnectionControl::kLoginRefused, false);
        h.control().Tick();
    }
    std::vector<std::string> connects;
    for (const std::string &c : h.script.seen())
        if (c.rfind("connect ", 0) == 0)
            connects.push_back(c);
    EXPECT_EQ(connects, (std::vector<std::string>{"connect a.test", "connect a.test", "connect a.test",
                                                   "connect a.test", "connect a.test", "connect a.test",
                                                   "connect b.test"}));
    ASSERT_TRUE(waitForCode(notices, REPLY_INCORRECT_USERPASS_ACT_TYPE, 5));
    // The number announced is what remains after the attempt now being asked for, so the fifth and
    // last prompt says 0.
    EXPECT_EQ(remainingAttempts(notices, REPLY_INCORRECT_USERPASS_ACT_TYPE),
              (std::vector<int32_t>{4, 3, 2, 1, 0}));
    // Each retry loads the profile with the typed password and no PIN.
    ASSERT_EQ(h.loads.size(), 6u);
    // The loads are the one of the first connect followed by the five retries, so index 5 is the
    // last retry. The failover to b.test adds none.
    EXPECT_EQ(h.loads[5].password, "p5");
    EXPECT_EQ(h.loads[5].pin, "");
}

TEST(ConnectionSupervision, ADeclinedLoginPasswordFailsOver)
{
    vpnfx::Notices notices;
    Harness h;
    ASSERT_EQ(h.connect(account(1, {"a.test", "b.test"})), 0);
    // Declining gives up the attempts that remain on this server, and the next server is tried
    // straight away.
    Answerer ui(h.control(), {declinePassword()});
    h.script.last()->end(VpnConnectionControl::kLoginRefused, false);
    h.control().Tick();
    EXPECT_EQ(h.script.seen().back(), "connect b.test");
}

TEST(ConnectionSupervision, FailoverAndWrapAround)
{
    // A client that never connected moves on to the next entry and stops after the last: a.test,
    // b.test, then a finish with -1034. One that had been connected wraps around: a.test, b.test,
    // a.test. With a single entry there is nowhere to go, so even a lost connection just ends,
    // with result 0.
    struct Case {
        const char *name;
        int authType;
        std::vector<std::string> servers;
        // Each removed client: failure class and whether it had connected.
        std::vector<std::pair<int32_t, bool>> ends;
        std::vector<std::string> connects;
        size_t finishesAfter;
        // The last finish: a failed client's failure whatever the current
        // result says, which another command may have cleared meanwhile.
        int32_t lastFinish;
    } cases[] = {
        {"certificate account refused: no prompt", 0, {"a.test", "b.test"}, {{5, false}},
         {"a.test", "b.test"}, 0, 0},
        {"never connected: the next entry, then the end", 0, {"a.test", "b.test"}, {{1, false}, {1, false}},
         {"a.test", "b.test"}, 1, -1034},
        {"lost after connecting: from the top again", 0, {"a.test", "b.test"}, {{0, true}, {0, true}},
         {"a.test", "b.test", "a.test"}, 0, 0},
        {"lost with one entry: no reconnect", 0, {"a.test"}, {{0, true}}, {"a.test"}, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vpnfx::Notices notices;
        Harness h;
        // The notices' client asked for the connect: the failure answers it.
        int connected = -1;
        notices.asCommand([&] { connected = h.connect(account(c.authType, c.servers)); }, true);
        ASSERT_EQ(connected, 0);
        for (const auto &e : c.ends) {
            h.script.last()->end(e.first, e.second);
            // Wiped between the end of the client and the tick, so the -1034 in the finish has to
            // come from the failed client itself.
            vrtd::clear_last_result();
            h.control().Tick();
        }
        std::vector<std::string> connects;
        // Keeps the connects and cuts off the eight characters of "connect ", leaving the server
        // names to compare.
        for (const std::string &s : h.script.seen())
            if (s.rfind("connect ", 0) == 0)
                connects.push_back(s.substr(8));
        EXPECT_EQ(connects, c.connects);
        // Waits only where a finish is due, as frames arrive with a delay. The exact count is
        // checked in either case.
        if (c.finishesAfter) {
            ASSERT_TRUE(waitForCode(notices, REPLY_FINISH_TYPE, c.finishesAfter));
        }
        EXPECT_EQ(finishes(notices).size(), c.finishesAfter);
        if (c.finishesAfter) {
            EXPECT_EQ(finishes(notices).back(), c.lastFinish);
        }
        EXPECT_TRUE(notices.texts(REPLY_INCORRECT_USERPASS_ACT_TYPE).empty());
    }
}

// ---- the connect procedure ---------------------------------------------

TEST(ConnectProcedure, TheEntriesToTry)
{
    struct Case {
        const char *name;
        _Account account;
        int32_t index;
        int expected;
        const char *server;    // of the first client
        size_t entriesKept;
    };
    // An account of version 3 may name its server in its own parameters instead of in an entry.
    // The connect is then expected to build one entry from it, so one entry is kept although none
    // was given.
    _Account olderWithServer = account(0, {}, 3);
    std::strncpy(olderWithServer.params.serverAddress, "older.test", sizeof olderWithServer.params.serverAddress);
    // An index inside the list narrows it to that entry, so index 1 of 3 leaves b.test alone and
    // no other server to fail over to. An index past the end is no error: all three entries stay
    // and the first is used.
    const Case cases[] = {
        {"newer protocol without entries", account(0, {}, 4), -1, -1400, nullptr, 0},
        {"older protocol without entries or server", account(0, {}, 3), -1, -1400, nullptr, 0},
        {"older protocol's account-level server", olderWithServer, -1, 0, "older.test", 1},
        {"unknown protocol", account(0, {"a.test"}, 5), -1, -22, nullptr, 0},
        {"index 1 of 3", account(0, {"a.test", "b.test", "c.test"}), 1, 0, "b.test", 1},
        {"index 5 of 3", account(0, {"a.test", "b.test", "c.test"}), 5, 0, "a.test", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vpnfx::Notices notices;
        Harness h;
        EXPECT_EQ(h.connect(c.account, c.index), c.expected);
        if (!c.server) {
            EXPECT_EQ(h.script.count(), 0u);
            continue;
        }
        ASSERT_EQ(h.script.count(), 1u);
        EXPECT_EQ(h.script.last()->m_params.serverAddress, c.server);
        EXPECT_EQ(h.control().account().connections.size(), c.entriesKept);
    }
}

// Each round is a profile load, a prompt that suits its error, and another load with the answer.
// Five wrong key passwords make five loads with four prompts between them, announcing 4, 3, 2 and
// 1; after the fifth failure nobody is asked and the load's error becomes the result.
TEST(ConnectProcedure, RecoveryFromWhatTheUserCanFix)
{
    struct Case {
        const char *name;
        std::deque<int> loads; // results of the profile loads in turn
        std::vector<Answerer::Answer> answers;
        bool deviceKnown;
        int expected;
        // Zero where no prompt is expected, either because the error isn't one the user can fix or
        // because the device is unknown.
        int32_t promptCode;
        std::vector<int32_t> remaining; // of password prompts
    };
    const Case cases[] = {
        {"wrong key password four times, then no attempt left",
         {-1086, -1086, -1086, -1086, -1086},
         {password("1"), password("2"), password("3"), password("4")},
         true, -1086, REPLY_INCORRECT_KEYPASS_ACT_TYPE, {4, 3, 2, 1}},
        {"wrong key password, then the right one", {-1086, 0}, {password("right")}, true, 0,
         REPLY_INCORRECT_KEYPASS_ACT_TYPE, {4}},
        {"declined key password", {-1086}, {declinePassword()}, true, -1086, REPLY_INCORRECT_KEYPASS_ACT_TYPE, {4}},
        {"declined PIN", {-1106}, {declinePin()}, true, -1106, REPLY_INCORRECT_STORAGEPIN_ACT_TYPE, {}},
        {"PIN device unknown", {-1106}, {}, false, -1085, 0, {}},
        {"expired key password changed", {-1122, 0}, {password("new")}, true, 0, REPLY_NEED_KEYPASS_UPD_ACT_TYPE, {}},
        {"expired key password kept", {-1122}, {declinePassword()}, true, -1122, REPLY_NEED_KEYPASS_UPD_ACT_TYPE, {}},
        {"expired key password, device unknown", {-1122}, {}, false, -1085, 0, {}},
        {"expired entropy updated", {-1125, 0}, {entropy(true)}, true, 0, REPLY_NEED_KEYENTROPY_UPD_ACT_TYPE, {}},
        {"expired entropy updated, then another error", {-1125, -1087}, {entropy(true)}, true, -1087,
         REPLY_NEED_KEYENTROPY_UPD_ACT_TYPE, {}},
        {"expired entropy declined", {-1125}, {entropy(false)}, true, -1125, REPLY_NEED_KEYENTROPY_UPD_ACT_TYPE, {}},
        {"another profile error", {-1087}, {}, true, -1087, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vpnfx::Notices notices;
        Harness h;
        h.profileResults = c.loads;
        h.deviceKnown = c.deviceKnown;
        {
            // The inner block ends the Answerer before the checks, so its thread no longer touches
            // the control while the results are read.
            Answerer ui(h.control(), c.answers);
            EXPECT_EQ(h.connect(account(0, {"a.test"})), c.expected);
        }
        EXPECT_EQ(h.script.count(), c.expected == 0 ? 1u : 0u);
        if (c.promptCode) {
            // Each answer belongs to one prompt, so the number of answers is also the number of
            // prompts to wait for.
            ASSERT_TRUE(waitForCode(notices, c.promptCode, c.answers.size()));
        }
        if (c.promptCode == REPLY_INCORRECT_KEYPASS_ACT_TYPE) {
            EXPECT_EQ(remainingAttempts(notices, c.promptCode), c.remaining);
        } else if (c.promptCode == REPLY_INCORRECT_STORAGEPIN_ACT_TYPE) {
            // The PIN prompt names the device the PIN is for, while the prompts about an expired
            // password or expired entropy name the account.
            EXPECT_EQ(notices.texts(c.promptCode), std::vector<std::string>{"Token 1"});
        } else if (c.promptCode != 0) {
            EXPECT_EQ(notices.texts(c.promptCode), std::vector<std::string>{"work"});
        }
    }
}

TEST(ConnectProcedure, AnAcceptedPinReachesTheStorageLibrary)
{
    vpnfx::Notices notices;
    Harness h;
    // The first load is refused because of its PIN, and the second, with the PIN just typed,
    // succeeds.
    h.profileResults = {-1106, 0};
    {
        Answerer ui(h.control(), {pin("4321")});
        ASSERT_EQ(h.control().createConnections(account(0, {"a.test"}), "", "1111", false, false, -1), 0);
    }
    ASSERT_EQ(h.loads.size(), 2u);
    EXPECT_EQ(h.loads[0].pin, "1111");
    EXPECT_EQ(h.loads[1].pin, "4321");
    ASSERT_NE(h.pinCallback, nullptr);
    char buffer[256];
    // Holds the size of the buffer on the way in and the number of bytes written on the way out.
    // The PIN comes without a terminating zero, so the string is built from this length.
    unsigned int length = sizeof buffer;
    EXPECT_EQ(h.pinCallback(h.pinWord, "Token 1", buffer, &length), 0);
    EXPECT_EQ(std::string(buffer, length), "4321");
    // A buffer shorter than the PIN gets what fits.
    length = 2;
    h.pinCallback(h.pinWord, "Token 1", buffer, &length);
    EXPECT_EQ(std::string(buffer, length), "43");
    // Gone with the control: the library no longer holds its address.
    h.cc.reset();
    EXPECT_EQ(h.pinWord, 0u);
}

TEST(ConnectProcedure, TheStoredPinServesWhenNoneIsTyped)
{
    vpnfx::Notices notices;
    Harness h;
    _Account a = account(0, {"a.test"});
    // The connect below passes an empty PIN, so the one stored in the account has to reach the
    // callback. An empty typed PIN must not replace it.
    a.pin.assign(reinterpret_cast<const uint8_t *>("9876"), 4);
    ASSERT_EQ(h.connect(a), 0);
    char buffer[256];
    unsigned int length = sizeof buffer;
    h.pinCallback(h.pinWord, "Token 1", buffer, &length);
    EXPECT_EQ(std::string(buffer, length), "9876");
}

TEST(ConnectProcedure, AnUnansweredPromptTimesOut)
{
    vpnfx::Notices notices;
    Harness h;
    // Three rounds of 5 ms, so the prompt gives up after about 15 ms. The result is then the error
    // of the load that led to the question, as if the user had declined.
    h.options.answerRounds = 3;
    h.profileResults = {-1086};
    EXPECT_EQ(h.connect(account(0, {"a.test"})), -1086);
    ASSERT_TRUE(waitForCode(notices, REPLY_CONNECTION_INFO_TYPE));
    EXPECT_EQ(notices.texts(REPLY_CONNECTION_INFO_TYPE), std::vector<std::string>{"User action timeout expired"});
}

TEST(ConnectProcedure, ADisconnectEndsTheConnect)
{
    vpnfx::Notices notices;
    // Arriving while the profile loads: the connect ends before a client.
    {
        Harness h;
        // The disconnect arrives in the middle of the load, and the load itself succeeds. Only a
        // check of the stop after loading can end the connect here, with -3000 and no client made.
        h.onLoad = [&h] { h.control().Disconnect(everyClient(), commander("root")); };
        EXPECT_EQ(h.connect(account(0, {"a.test"})), -3000);
        EXPECT_EQ(h.script.count(), 0u);
    }
    // Arriving while a prompt waits: the prompt ends as declined.
    {
        Harness h;
        // Here the load has already failed, so the result is its error, -1086, and not the -3000
        // of the case above.
        h.profileResults = {-1086};
        Answerer ui(h.control(),
                    {[](VpnConnectionControl &cc) { cc.Disconnect(everyClient(), commander("root")); }});
        EXPECT_EQ(h.connect(account(0, {"a.test"})), -1086);
        EXPECT_EQ(h.script.count(), 0u);
    }
}

// ---- the connect command on the user's configuration -------------------

// A connect request: two lengths, two names, two lengths, two secrets, the
// index and `flags` store-flag bytes.
std::string connectRequest(const std::string &user, const std::string &name, int32_t index, int flags = 0,
                           uint64_t userLength = UINT64_MAX)
{
    // Writes the number as eight raw bytes in the machine's own order. The default user length,
    // the largest possible value, stands for the real size of the name; any other value is written
    // as given, so a test can state a false length.
    auto u64 = [](uint64_t v) { return std::string(reinterpret_cast<const char *>(&v), 8); };
    std::string out = u64(userLength == UINT64_MAX ? user.size() : userLength) + u64(name.size()) + user + name;
    // The password is the two bytes "pw" and the PIN is empty. For "root" and "work" the request
    // is 16 + 8 + 16 + 2 + 4 = 46 bytes before the flags.
    out += u64(2) + u64(0) + "pw";
    out += std::string(reinterpret_cast<const char *>(&index), 4);
    // Each flag is one byte with the value 1, and a request may end without them. No byte stores
    // nothing, the first stands for the password and the second for the PIN.
    out += std::string(static_cast<size_t>(flags), '\1');
    return out;
}

UserInterface::Message frame(int32_t code, const std::string &payload)
{
    return UserInterface::Message(code, payload.data(), payload.size());
}

// Stores one account for each kind of entry list: three entries, an older account with only a
// server of its own, and a newer one with nothing to connect to. The presence mask has to name the
// fields set here, which is why only the older account's includes the server address.
void addAccounts()
{
    _Account work = account(0, {"a.test", "b.test", "c.test"});
    work.presenceMask = _Account::User | _Account::AuthType | _Account::RasVersion;
    ASSERT_EQ(0, vpnfx::addRootAccount(work));
    _Account older = account(0, {}, 3);
    older.name = "older";
    older.params.serverAddressText = "older.test";
    older.presenceMask = _Account::User | _Account::AuthType | _Account::RasVersion | _Account::ServerAddress;
    ASSERT_EQ(0, vpnfx::addRootAccount(older));
    _Account empty = account(0, {});
    empty.name = "empty";
    empty.presenceMask = _Account::User | _Account::AuthType | _Account::RasVersion;
    ASSERT_EQ(0, vpnfx::addRootAccount(empty));
}

TEST(ConnectCommand, RequestsOnTheUsersConfiguration)
{
    vpnfx::isolated([] {
        addAccounts();
        struct Case {
            const char *name;
            std::string request;
            int expected;
            const char *server; // of the client made, or none
            bool storePassword, storePin;
            size_t entries;
        };
        // Far larger than any payload, and negative if it were ever taken as a signed number, so
        // the length check has to reject it in either reading before a name is read.
        const uint64_t tooLong = uint64_t(1) << 63;
        // The cut request keeps 40 of its 46 bytes: all four lengths and both names are there, but
        // the password and the index are missing. Malformed requests give -22, and well-formed
        // ones for an unknown user or account give -1004.
        const Case cases[] = {
            {"no flag bytes", connectRequest("root", "work", -1), 0, "a.test", false, false, 3},
            {"one flag byte", connectRequest("root", "work", -1, 1), 0, "a.test", true, false, 3},
            {"both flag bytes", connectRequest("root", "work", -1, 2), 0, "a.test", true, true, 3},
            {"index 1 of 3", connectRequest("root", "work", 1), 0, "b.test", false, false, 1},
            {"index 5 of 3", connectRequest("root", "work", 5), 0, "a.test", false, false, 3},
            {"older protocol, account-level server", connectRequest("root", "older", -1), 0, "older.test", false,
             false, 1},
            {"newer protocol without entries", connectRequest("root", "empty", -1), -1400, nullptr, false, false, 0},
            {"unknown account", connectRequest("root", "nosuch", -1), -1004, nullptr, false, false, 0},
            {"unknown user", connectRequest("nosuch-user", "work", -1), -1004, nullptr, false, false, 0},
            {"user length past the payload", connectRequest("root", "work", -1, 0, tooLong), -22, nullptr, false,
             false, 0},
            {"cut before the index", connectRequest("root", "work", -1).substr(0, 40), -22, nullptr, false, false,
             0},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            vpnfx::Notices notices;
            Harness h;
            EXPECT_EQ(h.control().OnCmdConnect(frame(COMMAND_CONNECT_TYPE, c.request)), c.expected);
            if (!c.server) {
                EXPECT_EQ(h.script.count(), 0u);
                // Only the failures of the connect itself are explained.
                if (c.expected == -1400) {
                    ASSERT_TRUE(waitForCode(notices, REPLY_ERROR_TYPE));
                } else {
                    EXPECT_TRUE(notices.texts(REPLY_ERROR_TYPE).empty());
                }
                continue;
            }
            // The crypto library is set up anew once per connect command, however many entries the
            // account has.
            EXPECT_EQ(h.reinits, 1);
            ASSERT_EQ(h.script.count(), 1u);
            EXPECT_EQ(h.script.last()->m_params.serverAddress, c.server);
            EXPECT_EQ(h.control().account().connections.size(), c.entries);
            ASSERT_FALSE(h.loads.empty());
            EXPECT_EQ(h.loads[0].password, "pw");
            EXPECT_EQ(h.loads[0].storePassword, c.storePassword);
            EXPECT_EQ(h.loads[0].storePin, c.storePin);
        }

        // The user's answer to the access server reaches the client of the
        // account its request names.
        vpnfx::Notices notices;
        Harness h;
        ASSERT_EQ(h.control().OnCmdConnect(frame(COMMAND_CONNECT_TYPE, connectRequest("root", "work", -1))), 0);
        // The rejection names an account that isn't connected and comes first, while the client
        // still holds -1. Sent after the acceptance, it couldn't be told from one that had reached
        // the client and been overwritten.
        h.control().SetServerAnswer(frame(COMMAND_REJECT_SERVER_TYPE, connectRequest("root", "older", -1)), true);
        EXPECT_EQ(h.script.last()->m_serverAnswer.load(), -1);
        h.control().SetServerAnswer(frame(COMMAND_ACCEPT_SERVER_TYPE, connectRequest("root", "work", -1)), true);
        EXPECT_EQ(h.script.last()->m_serverAnswer.load(), 2);
    });
}

TEST(ConnectCommand, AnExpiredKeyNamesItsCertificate)
{
    VPNFX_NEED_PKI();
    vpnfx::isolated([] {
        const int slot = vpnfx::store(CertStorage::CT_USER, vpnfx::der("user"));
        ASSERT_GE(slot, 0);
        _Account work = account(0, {"a.test"});
        char hex[16];
        // The account refers to its certificate by the slot number in hexadecimal, so slot 10 is
        // written as "a".
        std::snprintf(hex, sizeof hex, "%x", slot);
        work.cert = hex;
        work.presenceMask = _Account::User | _Account::AuthType | _Account::RasVersion | _Account::Cert;
        ASSERT_EQ(0, vpnfx::addRootAccount(work));

        vpnfx::Notices notices;
        Harness h;
        // The load fails with the error for an expired key, which offers no prompt, so the command
        // ends with it. The explanation sent to the user has to look up the account's certificate
        // and include the name found in it.
        h.profileResults = {-1055};
        EXPECT_EQ(h.control().OnCmdConnect(frame(COMMAND_CONNECT_TYPE, connectRequest("root", "work", -1))), -1055);
        ASSERT_TRUE(waitForCode(notices, REPLY_ERROR_TYPE));
        const std::vector<std::string> errors = notices.texts(REPLY_ERROR_TYPE);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find("Vpn User"), std::string::npos) << errors[0];
    });
}

} // namespace

} // namespace connection_control_test
