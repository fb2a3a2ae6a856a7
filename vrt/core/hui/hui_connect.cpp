// Connect (command 1) and the answers to the VPN service's questions while
// it connects: the front end records an answer on its own thread, the
// thread that waits for the connect turns it into one frame.
#include "config/vrt_params.h"
#include "hui/codes.h"
#include "hui/frames.h"
#include "hui/hui.h"
#include "log/log.h"
#include "hui/result_codes.h"

#include <hlcrypt/hlc_instance.h>

#include <atomic>
#include <cstring>

namespace UserInterface {

namespace {

// "vrt service is not available".
constexpr int kServiceUnavailable = -1080;
// Handed to pause() between one disconnect frame and the next while the cancel flag stays set, so
// that the repeats are spaced out.
constexpr std::chrono::milliseconds kCancelPause{900};

// A full barrier called right after the answer flags change, on the front end's thread as well as
// on the waiting one, so the change is ordered before whatever that thread does next.
void fence()
{
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

// Overwrites the characters in place and leaves the length as it was, so the string must not be
// read as a secret afterwards.
void wipe(std::string &text)
{
    if (!text.empty())
        hlc_memreset_s(reinterpret_cast<unsigned char *>(text.data()), static_cast<int64_t>(text.size()));
}

// The frame's own storage: a connect request carries the secrets in the
// clear and must not outlive its send.
void wipe(Message &frame)
{
    // payload() gives a read-only pointer; the cast lets the frame's own bytes be overwritten
    // rather than a copy of them.
    if (frame.payloadSize())
        hlc_memreset_s(const_cast<uint8_t *>(frame.payload()), static_cast<int64_t>(frame.payloadSize()));
}

// A shared pointer, because the password and PIN slots are swapped between threads with the
// std::atomic_* functions for shared_ptr.
std::shared_ptr<VrtPasswd> secretFrom(const std::string &text)
{
    auto secret = std::make_shared<VrtPasswd>();
    secret->assign(reinterpret_cast<const uint8_t *>(text.data()), text.size());
    return secret;
}

} // namespace

void HUI::AllowSrv()
{
    refuseServer = false;
    acceptServer = true;
    fence();
}

void HUI::DenySrv()
{
    // Acceptance is withdrawn before the refusal is set: MaintainConnection looks at acceptServer
    // first, so in the other order a step running in between could still accept the server.
    acceptServer = false;
    refuseServer = true;
    fence();
}

// Collects name and secrets from the bag, falls back on the profile and then on a prompt, and
// sends one connect frame. Answers -1004 without a usable profile, the prompt's own code when it
// fails, -4 on an exception, and otherwise what Put returns.
int HUI::ConnectHandler(ParameterBag &bag)
{
    ConnectRequest request;
    // Declared outside the try block, so its destructor wipes the request's secrets on each way
    // out, early returns and caught exceptions included.
    struct WipeRequest {
        ConnectRequest &request;
        ~WipeRequest()
        {
            wipe(request.password);
            wipe(request.pin);
        }
    } wipeRequest{request};
    try {
        const bool savePasswordFlag = bag.isParamExists(PT_SAVE_PASSWORD);
        const bool offerSave = bag.isParamExists(PT_OFFER_SAVE);
        const bool savePinFlag = bag.isParamExists(PT_SAVE_PIN);
        std::string name;
        // The last matching entry wins. The two name ids share one variable, so when both are
        // given the later one in the bag names the profile.
        for (const auto &p : bag.strings) {
            if (p.id == PT_ACCOUNT_NAME || p.id == PT_OWNER_ACCOUNT)
                name = p.value;
            else if (p.id == PT_PASSWORD)
                request.password = p.value;
            else if (p.id == PT_PIN)
                request.pin = p.value;
        }
        for (const auto &p : bag.numbers)
            if (p.id == PT_CONNECTION_INDEX)
                request.connection = p.value;

        Config config = openConfig();
        VrtParamsStruct defaults;
        config.GetParams(defaults);
        if (name.empty())
            name = defaults.def_account;
        if (name.empty())
            return -1004;
        _Account account(name);
        // The defaults go in before GetAccount fills the same object; copied afterwards they would
        // overwrite what the profile sets itself.
        static_cast<_session_params &>(account.params) = defaults;
        if (config.GetAccount(account) != 0)
            return -1004;

        bool save = savePasswordFlag;
        // The user is asked only when neither the command nor the profile has a password. Type 0
        // asks for the key's password, type 1 for the user's, and other types go on without one; a
        // nonzero answer ends the command before anything is stored or sent.
        if (request.password.empty() && account.password.size() == 0) {
            int asked = 0;
            if (account.authType == 0)
                asked = askKeyPassword(request.password, save, getKeyContNameForProfile(account), false, false, 0,
                                       offerSave);
            else if (account.authType == 1)
                asked = askUserPassword(request.password, save, account.userLogin, false, false, 0);
            if (asked != 0)
                return asked;
        }
        // The slot's copy outlives this call, while the request's is wiped at its end. An empty
        // password leaves the slot's earlier content alone.
        if (!request.password.empty())
            std::atomic_store(&connectPassword, secretFrom(request.password));
        if (!request.pin.empty())
            std::atomic_store(&connectPin, secretFrom(request.pin));

        request.user = username;
        request.profile = name;
        request.savePassword = save;
        request.savePin = savePinFlag;
        vrt::log::info("<%s> Connect %s to access server (connection index: %d)") % account.user % name %
            request.connection;

        // The names are abstract: any process may hold the service's name.
        // Secrets go only when the kernel shows root's socket on it.
        if ((!request.password.empty() || !request.pin.empty()) && !commandClient->peerHeldByRoot()) {
            vrt::log::warning("The VPN service's socket is not root's: the connect is not sent");
            return kServiceUnavailable;
        }

        // Old answers are dropped before the frame goes out. A 1 left in passwordAnswer by an
        // earlier attempt would be taken by MaintainConnection as the reply to a question this
        // connect has not asked; -1 stands for no answer.
        Forgive();
        passwordAnswer = -1;
        pinAnswer = -1;
        entropyAnswer = -1;
        fence();
        Message frame = request.toMessage();
        const int result = commandClient->Put(frame, kCommandWait);
        wipe(frame);
        return result;
    } catch (const std::exception &) {
        return -4;
    }
}

// ---- the answer exchange ----

namespace {

// The frame of an answer that carries a secret: its bytes, then the save
// byte. The secret's plain copy is wiped once the frame holds it.
Message secretAnswer(int code, const VrtPasswd &secret, bool save)
{
    VrtSecContainer plain;
    secret.getPasswdContainer(plain);
    Message frame(code, plain.data(), plain.size());
    plain.wipeBytes();
    // One byte after the secret: a six-byte password to be saved makes a seven-byte payload ending
    // in 1. No length is added, so the flag is found only as the last byte.
    const uint8_t flag = save ? 1 : 0;
    frame.Add(&flag, 1);
    return frame;
}

} // namespace

// One step of the wait. A cancel goes before everything else and ends the step; a server answer
// does not end it, so a secret's answer may follow in the same step. At most one password, PIN or
// entropy answer is taken per call, and the others keep their value for the next one.
void CmdIssuer::MaintainConnection(const Message &pending)
{
    if (!owner)
        return;
    HUI &engine = *owner;
    if (engine.cancelFlag) {
        Transmit(pending.Clone(COMMAND_DISCONNECT_TYPE));
        // The flag stays: the cancel goes again on the next step in case
        // the service had not yet taken the connect.
        pause(kCancelPause, arrivalCount());
        return;
    }
    if (engine.acceptServer) {
        // Forgive runs before the send; after it, an answer recorded while Transmit was at work
        // would be dropped too.
        engine.Forgive();
        fence();
        Transmit(pending.Clone(COMMAND_ACCEPT_SERVER_TYPE));
    } else if (engine.refuseServer) {
        engine.Forgive();
        fence();
        Transmit(pending.Clone(COMMAND_REJECT_SERVER_TYPE));
    }

    // Sends the pending password (or PIN) under `code` and moves it to the
    // connect slot; false when there is none.
    const auto sendSecret = [&](std::shared_ptr<VrtPasswd> &slot, std::shared_ptr<VrtPasswd> &sent, int code,
                                bool save) {
        // The exchange empties the slot in the same move, so one secret cannot be sent twice. If
        // the root check then refuses, the secret is gone and the user has to give it again.
        auto secret = std::atomic_exchange(&slot, std::shared_ptr<VrtPasswd>());
        if (!secret)
            return false;
        if (!peerHeldByRoot()) {
            vrt::log::warning("The VPN service's socket is not root's: the answer is not sent");
            return false;
        }
        Message frame = secretAnswer(code, *secret, save);
        Transmit(frame);
        wipe(frame);
        // Reached only after the send, so the connect slot is not replaced by an answer that was
        // held back.
        std::atomic_store(&sent, secret);
        return true;
    };
    // Tests and resets in one atomic move. With passwordAnswer at 3, the tries for 1, 0 and 2 fail
    // and leave it; the try for 3 succeeds and puts back -1. A newer answer written meanwhile
    // makes the exchange fail and stays.
    const auto take = [](std::atomic<int> &answer, int value) {
        int expected = value;
        if (!answer.compare_exchange_strong(expected, -1))
            return false;
        fence();
        return true;
    };

    // Whoever records a 1 must store pendingPassword first: a step that finds the slot empty sends
    // a decline instead.
    if (take(engine.passwordAnswer, 1)) {
        if (std::atomic_load(&engine.pendingPassword)) {
            vrt::log::debug("password updated, sending...");
            sendSecret(engine.pendingPassword, engine.connectPassword, COMMAND_KEY_PASSWORD_UPDATED_TYPE,
                       engine.savePassword);
        } else {
            vrt::log::debug("password nullptr, sending...");
            Transmit(pending.Clone(COMMAND_KEY_PASSWORD_DECLINED_TYPE));
        }
        return;
    }
    if (take(engine.passwordAnswer, 0)) {
        vrt::log::debug("password change declined, sending...");
        Transmit(pending.Clone(COMMAND_KEY_PASSWORD_DECLINED_TYPE));
        return;
    }
    if (take(engine.passwordAnswer, 2)) {
        if (std::atomic_load(&engine.pendingPassword))
            vrt::log::debug("password corrected, sending...");
        sendSecret(engine.pendingPassword, engine.connectPassword, COMMAND_KEY_PASSWORD_CORRECTED_TYPE,
                   engine.savePassword);
        return;
    }
    // pinAnswer has its own numbers, 4 for declined and 2 for corrected, and its own slot and save
    // flag.
    if (take(engine.pinAnswer, 4)) {
        vrt::log::debug("user declined pin correction, sending...");
        Transmit(pending.Clone(COMMAND_STORAGE_PIN_DECLINED_TYPE));
        return;
    }
    if (take(engine.pinAnswer, 2)) {
        if (std::atomic_load(&engine.pendingPin))
            vrt::log::debug("storage PIN corrected, sending...");
        sendSecret(engine.pendingPin, engine.connectPin, COMMAND_STORAGE_PIN_CORRECTED_TYPE, engine.savePin);
        return;
    }
    // Shares the slot with answers 1 and 2; only the frame's code tells the service that this is
    // the user's password and not the key's.
    if (take(engine.passwordAnswer, 3)) {
        if (std::atomic_load(&engine.pendingPassword))
            vrt::log::debug("user password corrected, sending...");
        sendSecret(engine.pendingPassword, engine.connectPassword, COMMAND_USER_PASSWORD_CORRECTED_TYPE,
                   engine.savePassword);
        return;
    }
    if (take(engine.passwordAnswer, 4)) {
        vrt::log::debug("user declined password correction, sending...");
        Transmit(pending.Clone(COMMAND_USER_PASSWORD_DECLINED_TYPE));
        return;
    }
    if (take(engine.entropyAnswer, 0)) {
        vrt::log::debug("entropy change declined, sending...");
        Transmit(pending.Clone(COMMAND_ENTROPY_DECLINED_TYPE));
        return;
    }
    // The frame is built from its code alone: it reports that the entropy was corrected and
    // carries no seed.
    if (take(engine.entropyAnswer, 1)) {
        vrt::log::debug("entropy corrected, sending...");
        Transmit(Message(COMMAND_ENTROPY_CORRECTED_TYPE));
    }
}

// ---- the key-storage library's PIN callback ----

long askPinCodeGUI(unsigned long engine, const char *, char *pin, unsigned *length)
{
    if (!engine || !pin || !length)
        return 1223;
    // The engine's address travels through the library as an integer, so the HUI object must
    // outlive every use of the callback.
    HUI &owner = *reinterpret_cast<HUI *>(engine);
    // In and out parameter: it arrives as the buffer's size and leaves as the PIN's length without
    // the terminator. It is zeroed early so that a refusal reports no characters.
    const unsigned room = *length;
    *length = 0;
    VrtSecContainer plain;
    if (auto secret = std::atomic_load(&owner.storagePin))
        secret->getPasswdContainer(plain);
    // The extra one is for the terminator: an eight-character PIN needs room for nine. Without a
    // stored PIN the size is 0, and the caller gets an empty string and success.
    if (plain.size() + 1 > room) {
        plain.wipeBytes();
        return 1223;
    }
    if (!plain.empty())
        std::memcpy(pin, plain.data(), plain.size());
    pin[plain.size()] = '\0';
    *length = static_cast<unsigned>(plain.size());
    plain.wipeBytes();
    return 0;
}

} // namespace UserInterface
