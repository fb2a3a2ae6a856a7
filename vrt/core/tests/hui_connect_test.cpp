// Connect and the answers to the VPN service's questions while it connects,
// against a scripted peer in the service's place; the key-storage PIN
// callback.
#include "hui/codes.h"
#include "hui/frames.h"
#include "hui_front_end.h"
#include "messages/error_codes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

namespace hui_connect_test {

using namespace hui_test;

namespace {

// What the peer got from index `from` on, up to a marker frame sent now:
// frames arrive asynchronously, the marker says all before it are in.
std::vector<vrt::test::PeerFrame> framesUpToMarker(FrontEnd &engine, vrt::test::DatagramPeer &peer, size_t from)
{
    // The marker leaves through the engine's own commandClient, the same sender as the frames
    // under test, so it queues behind them. It can end the list only because no tested step sends
    // COMMAND_NOP_TYPE itself.
    engine.commandClient->Transmit(Message(COMMAND_NOP_TYPE));
    // `count` is a number of frames, not an index: with `from` 4 the loop first waits for five
    // frames and looks at index 4. The marker is left out of the returned slice but stays in the
    // peer's list, so a later call must start past it.
    for (size_t count = from + 1; peer.waitForFrames(count); ++count) {
        const auto all = peer.frames();
        if (all[count - 1].code == COMMAND_NOP_TYPE)
            return std::vector<vrt::test::PeerFrame>(all.begin() + static_cast<long>(from),
                                                     all.begin() + static_cast<long>(count - 1));
    }
    // Reached when waitForFrames gives up. The empty list returned here looks like "nothing was
    // sent", so the recorded failure is what keeps a test that expects no frames from passing.
    ADD_FAILURE() << "the marker frame did not arrive";
    return {};
}

// The frames one step sent.
std::vector<vrt::test::PeerFrame> stepFrames(FrontEnd &engine, vrt::test::DatagramPeer &peer,
                                             const Message &pending)
{
    // Counted before the step, so that the frames and markers of earlier steps fall outside the
    // slice.
    const size_t before = peer.frames().size();
    engine.commandClient->MaintainConnection(pending);
    return framesUpToMarker(engine, peer, before);
}

// The expected payload of an answer that carries a secret: its bytes, then one byte for the save
// choice. "new" with save on gives four bytes, the last of them 1.
std::string withSave(const std::string &secret, bool save)
{
    // The one-character string is built by count because a zero byte appended as a C string would
    // add nothing.
    return secret + std::string(1, save ? '\1' : '\0');
}

} // namespace

// Puts one row of recorded answers at a time into the same engine, runs a single
// MaintainConnection and compares three things: the frames sent, the answers left over, and the
// slot the password ended in.
TEST_F(FrontEndTest, OneStepOfTheAnswerExchange)
{
    FakeClock fake;
    FrontEnd engine(options(fake.clock()));
    const Message pending = ConnectRequest{"ann", "work", "pw", "", -1, false, false}.toMessage();
    // Accepting, refusing and declining send the pending request's payload back unchanged. The
    // string is built with an explicit size so that a zero byte in the payload does not cut it
    // short.
    const std::string request(reinterpret_cast<const char *>(pending.payload()), pending.payloadSize());

    struct Case {
        const char *what;
        bool accept = false, refuse = false;
        // -1 stands for no answer recorded. For the password the rows use 0 for a declined change,
        // 1 for a changed key password, 2 and 3 for a corrected key or login password, and 4 for a
        // declined correction.
        int password = -1, pin = -1, entropy = -1;
        const char *pendingPassword = nullptr;
        const char *pendingPin = nullptr;
        bool save = false;
        std::vector<std::pair<int, std::string>> sent;
        // The defaults say that a step uses up the answer, even when it sent nothing. A row gives
        // other values only where an answer must survive the step.
        int passwordAfter = -1, pinAfter = -1;
    };
    // A missing password is treated in two ways: answer 1 without one turns into a decline, while
    // 2 and 3 without one send nothing and are still cleared. Accepting does not count as the
    // step's one answer, so the first row sends two frames. In the row with password 2 and PIN 4
    // only the password goes out and the PIN answer stays 4 for a later step.
    const Case cases[] = {
        {"accept and a corrected key password go out in one step", true, false, 2, -1, -1, "new", nullptr, true,
         {{COMMAND_ACCEPT_SERVER_TYPE, request}, {COMMAND_KEY_PASSWORD_CORRECTED_TYPE, withSave("new", true)}}},
        {"refuse", false, true, -1, -1, -1, nullptr, nullptr, false, {{COMMAND_REJECT_SERVER_TYPE, request}}},
        {"changed key password", false, false, 1, -1, -1, "changed", nullptr, false,
         {{COMMAND_KEY_PASSWORD_UPDATED_TYPE, withSave("changed", false)}}},
        {"changed key password missing: declined", false, false, 1, -1, -1, nullptr, nullptr, false,
         {{COMMAND_KEY_PASSWORD_DECLINED_TYPE, request}}},
        {"change declined", false, false, 0, -1, -1, nullptr, nullptr, false,
         {{COMMAND_KEY_PASSWORD_DECLINED_TYPE, request}}},
        {"corrected key password missing: nothing", false, false, 2, -1, -1, nullptr, nullptr, false, {}},
        {"corrected login password missing: nothing", false, false, 3, -1, -1, nullptr, nullptr, false, {}},
        {"corrected login password", false, false, 3, -1, -1, "login", nullptr, true,
         {{COMMAND_USER_PASSWORD_CORRECTED_TYPE, withSave("login", true)}}},
        {"correction declined", false, false, 4, -1, -1, nullptr, nullptr, false,
         {{COMMAND_USER_PASSWORD_DECLINED_TYPE, request}}},
        {"PIN correction declined", false, false, -1, 4, -1, nullptr, nullptr, false,
         {{COMMAND_STORAGE_PIN_DECLINED_TYPE, request}}},
        {"corrected PIN missing: nothing", false, false, -1, 2, -1, nullptr, nullptr, false, {}},
        {"entropy declined", false, false, -1, -1, 0, nullptr, nullptr, false,
         {{COMMAND_ENTROPY_DECLINED_TYPE, request}}},
        {"entropy renewed", false, false, -1, -1, 1, nullptr, nullptr, false, {{COMMAND_ENTROPY_CORRECTED_TYPE, ""}}},
        {"one answer a step: the key password before the PIN", false, false, 2, 4, -1, "k", nullptr, false,
         {{COMMAND_KEY_PASSWORD_CORRECTED_TYPE, withSave("k", false)}}, -1, 4},
        {"nothing recorded, nothing sent", false, false, -1, -1, -1, nullptr, nullptr, false, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        engine.acceptServer = c.accept;
        engine.refuseServer = c.refuse;
        engine.pendingPassword = c.pendingPassword ? secret(c.pendingPassword) : nullptr;
        engine.pendingPin = c.pendingPin ? secret(c.pendingPin) : nullptr;
        // Emptied for every row, so that the check of the connect slot below cannot be met by a
        // password moved there in an earlier row.
        engine.connectPassword = nullptr;
        engine.savePassword = c.save;
        engine.passwordAnswer = c.password;
        engine.pinAnswer = c.pin;
        engine.entropyAnswer = c.entropy;

        const auto got = stepFrames(engine, service, pending);
        // Must be fatal: the loop below indexes `c.sent` by the position in `got`.
        ASSERT_EQ(got.size(), c.sent.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].code, c.sent[i].first);
            EXPECT_EQ(got[i].payload, c.sent[i].second);
        }
        EXPECT_FALSE(engine.acceptServer);
        EXPECT_FALSE(engine.refuseServer);
        EXPECT_EQ(engine.passwordAnswer, c.passwordAfter);
        EXPECT_EQ(engine.pinAnswer, c.pinAfter);
        EXPECT_EQ(engine.entropyAnswer, -1);
        // A sent password moved to the connect slot; none is left pending.
        if (c.pendingPassword && !got.empty() && got.back().code != COMMAND_USER_PASSWORD_DECLINED_TYPE) {
            EXPECT_FALSE(engine.pendingPassword);
            ASSERT_TRUE(engine.connectPassword);
            EXPECT_EQ(plain(*engine.connectPassword), c.pendingPassword);
        }
        engine.pinAnswer = -1;
    }
}

// No finishing reply is scripted, so the wait of 300 seconds has to run out by itself and Put
// returns -1022. The cancel made in the frame handler must be sent again during all that time.
TEST_F(FrontEndTest, CancelIsRepeatedEverySecondUntilTheWaitEnds)
{
    // Time stands until the service's first answer has turned into a
    // cancel; from then on each sleep moves it.
    std::atomic<long> ms{1700000000L * 1000};
    // Atomic, as is the time, because the frame handler and the clock's functions need not run on
    // the same thread.
    std::atomic<bool> cancelled{false};
    // The clock gives whole seconds, so pauses shorter than a second add up in milliseconds until
    // the next second is reached.
    CmdIssuer::Clock clock{[&] { return ms.load() / 1000; },
                           [&](std::chrono::milliseconds pause) {
                               // Before the cancel the pause really sleeps for a millisecond,
                               // which gives the peer time to answer. If the time moved already,
                               // the 300 seconds could be used up before the first reply came in.
                               if (cancelled)
                                   ms += pause.count();
                               else
                                   std::this_thread::sleep_for(std::chrono::milliseconds(1));
                           }};
    // The clock's functions hold `ms` and `cancelled` by reference, so both must be declared
    // before the engine in order to outlive it.
    FrontEnd engine(options(clock));
    engine.onFrame = [&](Message &m) {
        if (m.code() == REPLY_CONNECTING_ACCESS_SERVER) {
            // The cancel is recorded before the time is released. The other way round, seconds
            // could pass with no cancel to send and the count below would fall short.
            engine.Cancel();
            cancelled = true;
        }
    };
    service.script(COMMAND_CONNECT_TYPE, {{REPLY_CONNECTING_ACCESS_SERVER, ""}});
    const Message request = ConnectRequest{"ann", "work", "pw", "", 0, false, false}.toMessage();
    EXPECT_EQ(engine.commandClient->Put(request, 300), -1022);

    const auto frames = framesUpToMarker(engine, service, 0);
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[0].code, COMMAND_CONNECT_TYPE);
    // A cancel carries the payload of the connect it ends, so all the disconnect frames are
    // compared with the request's bytes.
    const std::string payload(reinterpret_cast<const char *>(request.payload()), request.payloadSize());
    size_t disconnects = 0;
    for (size_t i = 1; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].code, COMMAND_DISCONNECT_TYPE);
        EXPECT_EQ(frames[i].payload, payload);
        ++disconnects;
    }
    // 300 s of waiting, one cancel a second.
    EXPECT_GE(disconnects, 299u);
    // The bounds leave a little room around 300 for the seconds in which the wait begins and ends.
    // More than 302 would mean that the cancel is repeated faster than once a second.
    EXPECT_LE(disconnects, 302u);
}

// Runs connects through SendCommand from the bag to the frames: choosing the profile, prompting
// for the missing password, and accepting the server from the frame handler while the command is
// still waiting.
TEST_F(FrontEndTest, ConnectAsksWhatIsMissingAndAnswersTheServerQuestion)
{
    // The AUTH_TYPE decides which prompt appears: "work" with 0 leads to the key password prompt,
    // "login" with 1 to the user prompt with the login "bob".
    writeAccounts("<DEF_ACCOUNT>work</DEF_ACCOUNT>",
                  "<ACCOUNT><NAME>work</NAME><USER>ann</USER><AUTH_TYPE>0</AUTH_TYPE></ACCOUNT>"
                  "<ACCOUNT><NAME>login</NAME><AUTH_TYPE>1</AUTH_TYPE><USER_LOGIN>bob</USER_LOGIN></ACCOUNT>");
    FrontEnd engine(options());
    engine.answerPassword = "typed";
    engine.answerSave = true;
    engine.onFrame = [&](Message &m) {
        if (m.code() == REPLY_NEED_AS_CERT_ACT_TYPE)
            engine.AllowSrv();
    };
    // The scripts form a chain: the connect draws the question, AllowSrv in the handler makes the
    // engine send the accept, and the accept draws the finish whose number 0 is what SendCommand
    // returns.
    service.script(COMMAND_CONNECT_TYPE, {{REPLY_NEED_AS_CERT_ACT_TYPE, "server"}});
    service.script(COMMAND_ACCEPT_SERVER_TYPE, {{REPLY_FINISH_TYPE, le32(0)}});

    // No parameters: the default profile, index -1, the key password asked.
    HUI::ParameterBag bag;
    bag.setParam(PT_OFFER_SAVE, "");
    EXPECT_EQ(engine.SendCommand(1, bag), 0);
    ASSERT_EQ(engine.keyPrompts.size(), 1u);
    EXPECT_TRUE(engine.keyPrompts[0].offerSave);
    ASSERT_TRUE(service.waitForFrames(2));
    auto frames = service.frames();
    ASSERT_EQ(frames[0].code, COMMAND_CONNECT_TYPE);
    // The typed password and the save choice from the prompt must end up in the request as if they
    // had been given in the bag. Without a PT_CONNECTION_INDEX the index is -1.
    const auto expected = ConnectRequest{engine.username, "work", "typed", "", -1, true, false}.toMessage();
    EXPECT_EQ(frames[0].payload,
              std::string(reinterpret_cast<const char *>(expected.payload()), expected.payloadSize()));
    EXPECT_EQ(frames[1].code, COMMAND_ACCEPT_SERVER_TYPE);
    ASSERT_TRUE(engine.connectPassword);
    EXPECT_EQ(plain(*engine.connectPassword), "typed");

    // 3 then 63: the later names the profile; a login profile asks the
    // login's password; the given PIN and index go along.
    HUI::ParameterBag named;
    // Appended straight to the vector to fix the order of the two names. The request must then
    // name "login", and the prompt must ask for "bob".
    named.strings.emplace_back(PT_ACCOUNT_NAME, "work");
    named.strings.emplace_back(PT_OWNER_ACCOUNT, "login");
    named.strings.emplace_back(PT_PIN, "1234");
    named.numbers.push_back({PT_CONNECTION_INDEX, 2});
    named.setParam(PT_SAVE_PIN, "");
    EXPECT_EQ(engine.SendCommand(1, named), 0);
    ASSERT_EQ(engine.userPrompts.size(), 1u);
    EXPECT_EQ(engine.userPrompts[0].subject, "bob");
    // Both connects sent two frames, the connect and the accept, so the second connect is at index
    // 2.
    ASSERT_TRUE(service.waitForFrames(4));
    frames = service.frames();
    const auto second = ConnectRequest{engine.username, "login", "typed", "1234", 2, true, true}.toMessage();
    EXPECT_EQ(frames[2].payload,
              std::string(reinterpret_cast<const char *>(second.payload()), second.payloadSize()));
    ASSERT_TRUE(engine.connectPin);
    EXPECT_EQ(plain(*engine.connectPin), "1234");

    // Nothing is sent for an unknown profile or a cancelled prompt.
    HUI::ParameterBag unknown;
    unknown.setParam(PT_ACCOUNT_NAME, "nobody");
    EXPECT_EQ(engine.SendCommand(1, unknown), -1004);
    engine.answerCode = -3000;
    HUI::ParameterBag cancelled;
    // The prompt's own code, -3000, comes back as the command's result.
    EXPECT_EQ(engine.SendCommand(1, cancelled), -3000);
    // Now there is no default profile. The prompt would still answer -3000, so a result of -1004
    // shows that the profile is looked for before the password is asked.
    writeAccounts("", "<ACCOUNT><NAME>work</NAME></ACCOUNT>");
    EXPECT_EQ(engine.SendCommand(1, cancelled), -1004);
    // The two successful connects account for the first four frames. From index 4 on there may be
    // nothing but the marker.
    EXPECT_TRUE(framesUpToMarker(engine, service, 4).empty());
}

// Follows one connect through two questions in a row, each answer drawing the next reply, until
// the service ends it with an error that must come back from SendCommand.
TEST_F(FrontEndTest, QuestionsDuringAConnectAreAnswered)
{
    writeAccounts("", "<ACCOUNT><NAME>work</NAME><USER>ann</USER><AUTH_TYPE>0</AUTH_TYPE></ACCOUNT>");
    FrontEnd engine(options());
    engine.answerPassword = "again";
    // The storage PIN question is answered with the PIN given beforehand;
    // the key password question goes through the prompt with its tries.
    engine.onFrame = [&](Message &m) {
        if (m.code() == REPLY_INCORRECT_STORAGEPIN_ACT_TYPE) {
            // The order matters: the PIN and its save choice are in place before `pinAnswer`
            // announces them. A step that saw answer 2 without a PIN would clear it and send
            // nothing, and the connect would go on waiting. The atomic store guards against a step
            // reading the pointer at the same time.
            std::atomic_store(&engine.pendingPin, secret("4321"));
            engine.savePin = true;
            engine.pinAnswer = 2;
        } else if (m.code() == REPLY_INCORRECT_KEYPASS_ACT_TYPE) {
            engine.correctPasswdOnRequest(m, HUI::KeyPassword);
        }
    };
    service.script(COMMAND_CONNECT_TYPE, {{REPLY_INCORRECT_STORAGEPIN_ACT_TYPE, ""}});
    // The question's payload is the number 2, which must show up as the prompt's `minimum`, then
    // the length 4 and the four letters of "work".
    service.script(COMMAND_STORAGE_PIN_CORRECTED_TYPE,
                   {{REPLY_INCORRECT_KEYPASS_ACT_TYPE, le32(2) + le32(4) + "work"}});
    service.script(COMMAND_KEY_PASSWORD_CORRECTED_TYPE, {{REPLY_FINISH_TYPE, le32(-1151)}});

    HUI::ParameterBag bag;
    bag.setParam(PT_ACCOUNT_NAME, "work");
    bag.setParam(PT_PASSWORD, "first");
    EXPECT_EQ(engine.SendCommand(1, bag), -1151);
    // No waiting is needed here: SendCommand returned on the finish reply, and the peer sends that
    // after receiving the third frame.
    const auto frames = service.frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1].code, COMMAND_STORAGE_PIN_CORRECTED_TYPE);
    EXPECT_EQ(frames[1].payload, withSave("4321", true));
    EXPECT_EQ(frames[2].code, COMMAND_KEY_PASSWORD_CORRECTED_TYPE);
    EXPECT_EQ(frames[2].payload, withSave("again", false));
    ASSERT_EQ(engine.keyPrompts.size(), 1u);
    EXPECT_EQ(engine.keyPrompts[0].minimum, 2u);
    ASSERT_TRUE(engine.connectPin);
    EXPECT_EQ(plain(*engine.connectPin), "4321");
    // The corrected password has taken the place of "first", the one the bag brought.
    EXPECT_EQ(plain(*engine.connectPassword), "again");
}

// The callback receives the engine as a plain number and the buffer's room through `length`, which
// it overwrites with the PIN's length without the NUL.
TEST_F(FrontEndTest, PinCallbackFillsOnlyWhatFits)
{
    FrontEnd engine(options());
    // The cast to HUI * comes first so that the number is the address of the HUI part of the
    // object, which need not be the same as that of the whole FrontEnd.
    const auto address = reinterpret_cast<unsigned long>(static_cast<HUI *>(&engine));
    struct Case {
        const char *what;
        const char *pin; // null: none set
        // The room counts the closing NUL: "1234" needs 5 bytes, and a PIN of 65 characters needs
        // 66. With less the result is 1223 and the length 0.
        unsigned room;
        long result;
        unsigned length;
    } cases[] = {
        {"fits with its NUL", "1234", 5, 0, 4},
        {"one byte short", "1234", 4, 1223, 0},
        {"a 65-byte PIN in a 65-byte buffer", "0123456789012345678901234567890123456789012345678901234567890123X",
         65, 1223, 0},
        {"none set: empty", nullptr, 8, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        engine.storagePin = c.pin ? secret(c.pin) : nullptr;
        char buffer[80];
        // The filling shows which bytes were written. The buffer is larger than the greatest room
        // in the table, 65, so the byte just past the room can be read in all the rows.
        std::memset(buffer, 'z', sizeof buffer);
        unsigned length = c.room;
        EXPECT_EQ(askPinCodeGUI(address, "storage", buffer, &length), c.result);
        EXPECT_EQ(length, c.length);
        if (c.result == 0) {
            EXPECT_EQ(std::string(buffer, length), c.pin ? c.pin : "");
            EXPECT_EQ(buffer[length], '\0');
        } else {
            // A PIN that does not fit must not be copied in part.
            EXPECT_EQ(buffer[0], 'z');
        }
        // Nothing past the room given.
        EXPECT_EQ(buffer[c.room], 'z');
    }
}

// The service's name is abstract: whoever binds it first receives what is
// sent to it. The connect's password and PIN, and a secret answered during
// a connect, go only when the kernel shows root's socket on the name; to
// another user's socket nothing goes and the connect fails at once with
// "vrt service is not available".
TEST_F(FrontEndTest, SecretsGoOnlyToARootService)
{
    writeAccounts("", "<ACCOUNT><NAME>work</NAME><USER>ann</USER><AUTH_TYPE>0</AUTH_TYPE></ACCOUNT>");
    // Puts both the password and the PIN in the bag, so no prompt is needed and both secrets would
    // travel in the connect frame itself.
    const auto connectBag = [] {
        HUI::ParameterBag bag;
        bag.setParam(PT_ACCOUNT_NAME, "work");
        bag.setParam(PT_PASSWORD, "secret-pw");
        bag.setParam(PT_PIN, "9876");
        return bag;
    };
    {
        FrontEnd engine(options());
        service.script(COMMAND_CONNECT_TYPE, {{REPLY_FINISH_TYPE, le32(0)}});
        HUI::ParameterBag bag = connectBag();
        EXPECT_EQ(engine.SendCommand(1, bag), 0);
        const auto frames = service.frames();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].code, COMMAND_CONNECT_TYPE);
        EXPECT_NE(frames[0].payload.find("secret-pw"), std::string::npos);
        EXPECT_NE(frames[0].payload.find("9876"), std::string::npos);
        // A corrected password goes to root's service.
        engine.pendingPassword = secret("corrected");
        engine.passwordAnswer = 2;
        // A message without a payload is enough here, because the frame of a corrected password
        // holds the secret and the save byte and nothing of the request.
        const auto answered = stepFrames(engine, service, Message(COMMAND_CONNECT_TYPE));
        ASSERT_EQ(answered.size(), 1u);
        EXPECT_EQ(answered[0].code, COMMAND_KEY_PASSWORD_CORRECTED_TYPE);
        EXPECT_EQ(answered[0].payload, withSave("corrected", false));
    }
    // The peer below has to take on uid 65534, which only root can arrange. The first half has
    // already been checked by now.
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to serve as another user";
    // An ordinary user's process holds the name (forked before the engine
    // starts its threads).
    const std::string name = "/tmp/vrt_test_fake_service_" + std::to_string(getpid());
    vrt::test::UserPeer impostor(65534, 65534, name);
    ASSERT_TRUE(impostor.running());
    // This peer would report success. If the connect reached it, SendCommand would return 0, so
    // the -1080 below also shows that it was not asked.
    impostor.script(COMMAND_CONNECT_TYPE, {{REPLY_FINISH_TYPE, le32(0)}});
    HUI::Options o = options();
    o.commandPeer = name;
    FrontEnd engine(o);
    HUI::ParameterBag bag = connectBag();
    EXPECT_EQ(engine.SendCommand(1, bag), -1080);
    // The text for -1080 names the socket and its holder, details that only the failed connect
    // could supply. It is therefore checked right after that connect.
    EXPECT_EQ(vrt::messages::error_string(-1080), "vrt service is not available: its socket name " + name +
                                                       " is held by the socket of uid 65534 (account nobody)");
    // Nor does an answer's secret go.
    engine.pendingPassword = secret("corrected");
    engine.passwordAnswer = 2;
    // The answer is used up although nothing was sent, so it cannot go out in a later step.
    engine.commandClient->MaintainConnection(Message(COMMAND_CONNECT_TYPE));
    EXPECT_EQ(engine.passwordAnswer.load(), -1);
    // Nor any frame of the channel. Datagrams queue in the order they were
    // sent: after another socket's marker nothing of the engine's can come.
    EXPECT_EQ(engine.commandClient->Transmit(Message(COMMAND_NOP_TYPE)), -1);
    // The marker needs a sender of its own, since the engine's Transmit refuses this name. The
    // single frame received must bear the marker's name as its origin.
    vrt::test::DatagramPeer marker;
    ASSERT_TRUE(marker.send(name, COMMAND_NOP_TYPE));
    ASSERT_TRUE(impostor.waitForFrames(1));
    const auto got = impostor.frames();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].from, marker.name());
}

} // namespace hui_connect_test
