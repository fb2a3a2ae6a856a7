// Smart-card devices: recognition by ATR and applet, the APDU exchange on
// T=0 and T=1, transactions with their reconnect after a reset, and the PIN.
// All but the first run against pcscd with vpcd and card models (root).
#include "Application.h"
#include "DeviceSCard.h"
#include "StorageErrors.h"

#include "scard_card.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace scard_device_test {

namespace {

using storage_test::CardBench;
using storage_test::hex;
using vrt::test::Bytes;
using vrt::test::fromHex;
using vrt::test::PcscdWithVpcd;
using vrt::test::ScriptedCard;

// Splits a status word high byte first, the order in which a card sends it: 0x6A82 becomes 6A 82.
Bytes sw(unsigned status) { return Bytes{static_cast<uint8_t>(status >> 8), static_cast<uint8_t>(status)}; }

// Fills only the reader name and the ATR; the rest stays zero. The name points at a string
// literal, so it outlives the returned copy. Nothing bounds the copy into rgbAtr, so the ATR must
// fit that fixed array; the longest one passed here is 23 bytes, a 22-byte row with one byte
// added.
SCARD_READERSTATE readerState(const Bytes &atr)
{
    SCARD_READERSTATE state{};
    state.szReader = "Reader";
    state.cbAtr = atr.size();
    std::copy(atr.begin(), atr.end(), state.rgbAtr);
    return state;
}

// Without PC/SC loaded: rows whose cards need no APDU make their device,
// the others reach their applet selection (and fail for want of a reader).
TEST(SCardDevice, EveryATROfTheTableAndNothingNearIt)
{
    // Held as a long and cast back to unsigned int in the rows, so that it compares with the
    // unsigned result of ProcessSCard without a sign mismatch.
    const long notBound = kSCardNotBound;
    struct Case {
        const char *atr;
        unsigned int result;
        // Zero marks a row whose card must first accept an applet selection. With no reader behind
        // the call that selection fails, so the row expects kSCardNotBound and no device.
        unsigned int kind;
    } cases[] = {
        {"3B 8B 01 52 75 74 6F 6B 65 6E 20 44 53 20 C1", 0, 0x200},
        {"3B 8B 01 52 75 74 6F 6B 65 6E 44 53 42 54 D7", 0, 0x200},
        {"3B 8B 01 52 75 74 6F 6B 65 6E 6C 69 74 65 C2", 0, 0x200},
        {"3B 88 80 01 52 74 53 43 77 81 83 20 6A", 0, 0x200},
        {"3B 9C 97 80 11 40 52 75 74 6F 6B 65 6E 45 43 50 73 63 C0", 0, 0x200},
        {"3B 6F 00 FF 00 56 72 75 54 6F 6B 6E 73 30 20 00 00 90 00", 0, 0x100},
        {"3B D5 18 00 81 31 FE 7D 80 73 C8 21 10 F4", static_cast<unsigned int>(notBound), 0},
        {"3B D5 18 00 81 31 3A 7D 80 73 C8 21 10 30", static_cast<unsigned int>(notBound), 0},
        {"3B DC 18 FF 81 91 FE 1F C3 80 73 C8 21 13 66 01 06 11 59 00 01 28", static_cast<unsigned int>(notBound), 0},
        {"3B BE 96 00 00 42 06 21 00 00 00 00 00 00 00 00 00 90 00", 0, 0x1000},
        {"3B 7C 95 00 00 45 53 4D 41 52 54 47 4F 53 54 31 30", 0, 0x2000},
    };
    theApp.m_dwTraceMask = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.atr);
        Bytes atr = fromHex(c.atr);
        CDevice *device = nullptr;
        // The card handle is 0 because no card is connected. A row that needs no APDU does not
        // touch it; a row that selects an applet fails on it.
        EXPECT_EQ(CDeviceSCard::ProcessSCard(readerState(atr), 0, SCARD_PROTOCOL_T1, device), c.result);
        if (c.kind) {
            ASSERT_NE(device, nullptr);
            auto *card = static_cast<CDeviceSCard *>(device);
            EXPECT_EQ(card->GetKind(), c.kind);
            EXPECT_EQ(std::string(card->GetID()), "Reader");
            EXPECT_EQ(card->GetType(), static_cast<unsigned int>(CDevice::TypeSCard));
            // The device belongs to the caller once ProcessSCard has returned it, and no list
            // holds it here, so the test frees it.
            delete device;
        } else {
            EXPECT_EQ(device, nullptr);
        }
        // One byte off, or one byte more, matches no row.
        Bytes off = atr;
        // Flips the lowest bit of the last byte, so C1 becomes C0 while the length stays the same.
        off.back() ^= 0x01;
        Bytes longer = atr;
        // The known ATR is still a full prefix of this one, so a comparison that ignored the
        // length would accept it.
        longer.push_back(0x00);
        for (const Bytes &near : {off, longer}) {
            device = nullptr;
            // ERROR_NO_MORE_ITEMS means that no row matched. It must stay distinct from
            // kSCardNotBound, which means that a row matched but its applet could not be selected.
            EXPECT_EQ(CDeviceSCard::ProcessSCard(readerState(near), 0, SCARD_PROTOCOL_T1, device), ERROR_NO_MORE_ITEMS);
            EXPECT_EQ(device, nullptr);
        }
    }
}

TEST(SCardDevice, DefaultPINsAndFirstFoldersByKind)
{
    // These objects have no card behind them: the handle is 0 and only getters are called. The
    // last argument uses the values of SCARD_PROTOCOL_T0 (1) and SCARD_PROTOCOL_T1 (2).
    CDeviceSCard eToken("r", CDeviceSCard::SCardEToken, 0, 2), s("r", CDeviceSCard::SCardRutokenS, 0, 1),
        ecp("r", CDeviceSCard::SCardRutokenECP, 0, 2), jacarta("r", CDeviceSCard::SCardJaCarta, 0, 2);
    EXPECT_STREQ(eToken.GetDefaultPINCode(true), "5038172946");
    EXPECT_STREQ(eToken.GetDefaultPINCode(false), "2615083749");
    EXPECT_STREQ(s.GetDefaultPINCode(true), "40917253");
    EXPECT_STREQ(ecp.GetDefaultPINCode(false), "19360582");
    // A kind without a default PIN gives a null pointer and not an empty string, so callers have
    // to test it before using it as text.
    EXPECT_EQ(jacarta.GetDefaultPINCode(true), nullptr);
    EXPECT_EQ(std::string(ecp.GetDeviceLabel()), "");
    edo_DeviceInfo_S info{8, 0};
    EXPECT_EQ(ecp.GetInfo(info), 0u);
    EXPECT_EQ(info.nFlags, 0u);
}

// Without a daemon the context cannot be had: traced, and no context kept.
TEST(SCardDevice, InitializeWithoutTheDaemon)
{
    SKIP_WITHOUT_BENCH();
    // The body runs isolated from /run, where pcscd normally keeps its socket, so a daemon on the
    // host does not answer. The outer check expects 0 from the isolated run.
    EXPECT_EQ(vrt::test::runIsolated({"/run"},
                                     [] {
                                         theApp.m_dwTraceMask = CApplication::TraceError;
                                         // The trace is compared as a whole string below, so the
                                         // indentation has to start from zero.
                                         theApp.m_nTraceTab = 0;
                                         testing::internal::CaptureStdout();
                                         EXPECT_FALSE(CDeviceSCard::Initialize());
                                         std::string traces = testing::internal::GetCapturedStdout();
                                         // The code is printed as an unsigned number: 0x8010001D
                                         // is 2148532253, and a signed 32-bit print would show a
                                         // negative value. It is the PC/SC code for a service that
                                         // is not running.
                                         EXPECT_EQ(traces, "Error! Ошибка инициализации контекста API по работе со смарт-картами, код "
                                                           "ошибки: 2148532253 (0x8010001D)\r\n");
                                         EXPECT_EQ(CDeviceSCard::s_hContext, 0);
                                         // Finalize is called after a failed Initialize as well,
                                         // so it has to cope with a context of 0.
                                         CDeviceSCard::Finalize();
                                     }),
              0);
}

// Applet selection at recognition, through GetDevices.
TEST(SCardDevice, AppletsAndUnknownCardsInTheirReaders)
{
    SKIP_WITHOUT_BENCH();
    storage_test::runWithCards([](CardBench &bench) {
        // SELECT by applet identifier: P1 04 chooses by name, P2 0C asks for no file information,
        // 07 is the length of the identifier and the closing 00 is Le.
        const Bytes eTokenSelect = fromHex("00 A4 04 0C 07 A0 00 00 03 12 02 02 00");
        // eToken Pro Java: its applet answers 9000.
        auto eToken = std::make_shared<ScriptedCard>(vrt::test::atrEToken(), [](const Bytes &) { return sw(0x9000); });
        vrt::test::VirtualCard &card = bench.insert(eToken);
        // Both bits are needed: the card descriptions checked below are progress traces, and the
        // failed selection is an error trace.
        theApp.m_dwTraceMask = CApplication::TraceError | CApplication::TraceProgress;
        testing::internal::CaptureStdout();
        CList<CDevice *> &devices = bench.discover();
        std::string traces = testing::internal::GetCapturedStdout();
        ASSERT_EQ(devices.GetCount(), 1u);
        EXPECT_EQ(static_cast<CDeviceSCard *>(devices.GetTail())->GetKind(), CDeviceSCard::SCardEToken);
        ASSERT_EQ(card.commands().size(), 1u);
        EXPECT_EQ(hex(card.commands()[0]), hex(eTokenSelect));
        EXPECT_NE(traces.find("Тип:       eToken Pro Java"), std::string::npos) << traces;
        EXPECT_NE(traces.find("Апплет:    «eToken Java Applet»"), std::string::npos) << traces;
        EXPECT_NE(traces.find(PcscdWithVpcd::readerName(0)), std::string::npos) << traces;
        EXPECT_NE(traces.find("Состояние: вставлена, включена"), std::string::npos) << traces;

        // The same card without the applet: 1359, traced, and no device.
        card.clear();
        // 6A82 is the standard answer for an application that is not found. The override replaces
        // the script of the card already inserted, so the ATR still matches its row and only the
        // selection fails.
        card.setOverride([](const Bytes &) { return sw(0x6A82); });
        testing::internal::CaptureStdout();
        // A count of 0 also shows that the device found by the previous discovery is no longer
        // listed, so pointers taken from the list should not be kept across a discovery.
        EXPECT_EQ(bench.discover().GetCount(), 0u);
        traces = testing::internal::GetCapturedStdout();
        EXPECT_NE(traces.find("Error! Ошибка выбора апплета, код ошибки: 1359 (0x0000054F)"), std::string::npos) << traces;
        EXPECT_EQ(card.commands().size(), 1u);

        // JaCarta: Laser refused, GOST 2 answers; the GOST applet is not asked.
        auto jacarta = std::make_shared<ScriptedCard>(vrt::test::atrJaCarta(), [](const Bytes &apdu) {
            // Bytes from index 5 on are the applet identifier. In the GOST 2 selection index 9 is
            // 48 and index 10 is 00, which gives 9000; in the Laser selection index 9 is 64, which
            // gives 6A82.
            return sw(apdu.size() > 6 && apdu[5] == 0xA0 && apdu[9] == 0x48 && apdu[10] == 0x00 ? 0x9000 : 0x6A82);
        });
        vrt::test::VirtualCard &jc = bench.insert(jacarta);
        testing::internal::CaptureStdout();
        bench.discover();
        traces = testing::internal::GetCapturedStdout();
        auto sent = jc.commands();
        // Exactly two commands prove the order and the stop: the search goes on after a refusal
        // and ends at the first applet that answers.
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(hex(sent[0]), hex(fromHex("00 A4 04 00 0C A0 00 00 01 64 4C 41 53 45 52 00 01 00")));
        EXPECT_EQ(hex(sent[1]), hex(fromHex("00 A4 04 00 08 A0 00 00 04 48 00 01 01 00")));
        EXPECT_NE(traces.find("Апплет:    «Криптотокен 2 ЭП»"), std::string::npos) << traces;

        // An ATR one byte off: no row, no APDU, and the card is left as it
        // was (no reset), with an empty reader beside it skipped silently.
        auto stranger = std::make_shared<ScriptedCard>(fromHex("3B 8B 01 52 75 74 6F 6B 65 6E 20 44 53 20 C0"),
                                                       [](const Bytes &) { return sw(0x9000); });
        bench.remove(0);
        vrt::test::VirtualCard &odd = bench.insert(stranger, 1);
        // Powering the card up may already have counted as a reset, so the check compares with
        // this value and not with zero.
        int resets = odd.resets();
        testing::internal::CaptureStdout();
        EXPECT_EQ(bench.discover().GetCount(), 0u);
        traces = testing::internal::GetCapturedStdout();
        // The script would answer 9000 to anything, so an empty log means that recognition gave up
        // on the ATR alone and did not try an applet.
        EXPECT_TRUE(odd.commands().empty());
        EXPECT_EQ(odd.resets(), resets);
        EXPECT_EQ(traces.find(PcscdWithVpcd::readerName(0)), std::string::npos) << traces;
        EXPECT_NE(traces.find(PcscdWithVpcd::readerName(1)), std::string::npos) << traces;
        // theApp is global, so the mask is switched off again for whatever runs later in this
        // process.
        theApp.m_dwTraceMask = 0;
    });
}

// Lc and Le as each protocol needs them; the 262-byte command buffer holds
// no more than 256 data bytes.
TEST(SCardDevice, LcAndLeOnT0AndT1)
{
    SKIP_WITHOUT_BENCH();
    storage_test::runWithCards([](CardBench &bench) {
        // The answer is fixed whatever the command: 8 data bytes and the status 9000, 10 bytes in
        // all. The capacities in the table are chosen around that size.
        auto echo = [](const Bytes &) { return fromHex("01 02 03 04 05 06 07 08 90 00"); };
        vrt::test::VirtualCard &t1 = bench.insert(std::make_shared<ScriptedCard>(vrt::test::atrRutokenECP(), echo), 0);
        vrt::test::VirtualCard &t0 = bench.insert(std::make_shared<ScriptedCard>(vrt::test::atrRutokenS(), echo), 1);
        CList<CDevice *> &devices = bench.discover();
        ASSERT_EQ(devices.GetCount(), 2u);
        // The devices come in reader order, T=1 in reader 0 and T=0 in reader 1. The two protocol
        // assertions below guard this, since swapped devices would be checked against the wrong
        // tails.
        POSITION pos = devices.GetHeadPosition();
        auto *d1 = static_cast<CDeviceSCard *>(devices.GetNext(pos));
        auto *d0 = static_cast<CDeviceSCard *>(devices.GetNext(pos));
        ASSERT_EQ(d1->GetProtocol(), SCARD_PROTOCOL_T1);
        ASSERT_EQ(d0->GetProtocol(), SCARD_PROTOCOL_T0);

        Bytes data255(255, 0x5A), data256(256, 0xA5);
        struct Case {
            const char *what;
            const Bytes *data;
            // Size of the response buffer, including the two status bytes. Without command data it
            // decides Le: 10 leaves 8 data bytes, so Le is 08; 300 leaves more than the 256 a
            // short Le can ask for, so Le is 00; 1 cannot even hold the status, so no Le is sent.
            unsigned int capacity;
            const char *tailT1; // the bytes after the data
            // With command data T=0 carries no Le, because that protocol's command header has a
            // single length byte, already used for Lc. T=1 can carry both, hence the 00 in the
            // other column.
            const char *tailT0;
        } cases[] = {
            {"255 data bytes, capacity 2", &data255, 2, "00", ""},
            {"256 data bytes go as Lc 00", &data256, 2, "00", ""},
            {"no data, capacity 300", nullptr, 300, "00", "00"},
            {"no data, capacity 10", nullptr, 10, "08", "08"},
            {"no data, capacity 1", nullptr, 1, "", ""},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            for (bool tOne : {true, false}) {
                CDeviceSCard *device = tOne ? d1 : d0;
                vrt::test::VirtualCard &card = tOne ? t1 : t0;
                card.clear();
                unsigned char response[300];
                // Goes in as the capacity of the buffer and comes back as the number of bytes
                // received.
                unsigned int length = c.capacity;
                unsigned int dataLength = c.data ? static_cast<unsigned int>(c.data->size()) : 0;
                unsigned int result = CDeviceSCard::SendCommand(device->GetCardHandle(), device->GetProtocol(), 0x00, 0xD6, 0x00, 0x00,
                                                                c.data ? c.data->data() : nullptr, dataLength, response, length);
                Bytes expected = fromHex("00 D6 00 00");
                if (c.data) {
                    // The cast does the encoding: 255 stays FF, and 256 wraps to 00, which is how
                    // a short Lc expresses 256.
                    expected.push_back(static_cast<uint8_t>(dataLength));
                    expected.insert(expected.end(), c.data->begin(), c.data->end());
                }
                Bytes tail = fromHex(tOne ? c.tailT1 : c.tailT0);
                expected.insert(expected.end(), tail.begin(), tail.end());
                // Checked for the failing capacities too: a response that does not fit is found
                // out only after the card has received the command, so an error here does not mean
                // that the card did nothing.
                ASSERT_EQ(card.commands().size(), 1u);
                EXPECT_EQ(hex(card.commands()[0]), hex(expected)) << (tOne ? "T=1" : "T=0");
                // The answer of 10 bytes fits all but the smallest buffers.
                EXPECT_EQ(result, c.capacity >= 10 ? 0u : static_cast<unsigned int>(ERROR_INVALID_DATA));
                if (result == 0) {
                    // The length includes the status word: a capacity of 300 comes back as 10, for
                    // 8 data bytes and 2 status bytes.
                    EXPECT_EQ(length, 10u);
                }
            }
        }
        t1.clear();
        // One byte past the limit. The 262 bytes of the command buffer are 4 header bytes, Lc, 256
        // data bytes and Le.
        Bytes tooLong(257, 0x11);
        // Room for 256 data bytes and the status, so the refusal below can only come from the
        // length of the command data.
        unsigned char response[258];
        unsigned int length = sizeof response;
        EXPECT_EQ(CDeviceSCard::SendCommand(d1->GetCardHandle(), d1->GetProtocol(), 0x00, 0xD6, 0, 0, tooLong.data(), 257, response,
                                            length),
                  static_cast<unsigned int>(ERROR_INVALID_PARAMETER));
        // The length is refused before anything is transmitted, so the card sees no partial
        // command.
        EXPECT_TRUE(t1.commands().empty());
    });
}

// The binding's library handle pointed at the fault shim for a moment.
struct FaultShim {
    void *handle = dlopen(PCSC_FAULT_FILE, RTLD_NOW);
    // Member initialisers run before the constructor body, so this still reads the real library
    // handle.
    void *saved = g_hModulePCSC;
    FaultShim() { g_hModulePCSC = handle; }
    ~FaultShim()
    {
        // The real handle goes back before dlclose, so the global does not point at an unloaded
        // library. Calls made while a shim is alive go through it.
        g_hModulePCSC = saved;
        if (handle)
            dlclose(handle);
    }
    // Looks up a control function of the shim by name. The cast is unchecked, so F has to match
    // the exported signature exactly, and a missing name yields a null pointer.
    template <typename F> F fn(const char *name) { return reinterpret_cast<F>(dlsym(handle, name)); }
};

TEST(SCardDevice, NestedTransactionsAndTheReconnectAfterAReset)
{
    SKIP_WITHOUT_BENCH();
    storage_test::runWithCards([](CardBench &bench) {
        auto model = std::make_shared<vrt::test::RutokenCard>();
        vrt::test::VirtualCard &card = bench.insert(model);
        CDeviceSCard *device = bench.device();
        ASSERT_NE(device, nullptr);
        // Nested levels share one PC/SC transaction.
        {
            FaultShim shim;
            ASSERT_NE(shim.handle, nullptr) << dlerror();
            // Clears the shim's counters and queue, so the counts below belong to this block
            // alone.
            shim.fn<void (*)()>("pcscFaultReset")();
            device->scardBeginTransaction();
            device->scardBeginTransaction();
            EXPECT_EQ(device->GetTransactionDepth(), 2u);
            EXPECT_TRUE(device->GetState() & CDeviceSCard::FlagTransaction);
            // Two begins on the device reached PC/SC once: only the step from depth 0 to 1 opens a
            // transaction, and only the step back to 0 ends it.
            EXPECT_EQ(shim.fn<int (*)()>("pcscFaultBegins")(), 1);
            device->scardEndTransaction();
            EXPECT_EQ(shim.fn<int (*)()>("pcscFaultEnds")(), 0); // still held at depth 1
            device->scardEndTransaction();
            EXPECT_EQ(shim.fn<int (*)()>("pcscFaultEnds")(), 1);
            EXPECT_EQ(device->GetTransactionDepth(), 0u);
            EXPECT_FALSE(device->GetState() & CDeviceSCard::FlagTransaction);
        }
        // A second handle on the same card, as another program would hold it.
        SCARDHANDLE other = 0;
        unsigned long protocol = 0;
        // Shared mode is required because the device already holds the card. The call borrows the
        // context of CDeviceSCard, so that has to be initialised first.
        ASSERT_EQ(SCardConnect(CDeviceSCard::s_hContext, PcscdWithVpcd::readerName(0).c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1,
                               &other, &protocol),
                  0);
        // The other program resets the card: the next begin reconnects and
        // the device goes on working.
        int resets = card.resets();
        // Resetting through this handle leaves the device's own handle stale: PC/SC reports the
        // reset on its next use, which is what scardBeginTransaction has to handle.
        ASSERT_EQ(SCardReconnect(other, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, SCARD_RESET_CARD, &protocol), 0);
        EXPECT_EQ(card.resets(), resets + 1);
        device->scardBeginTransaction();
        EXPECT_TRUE(device->GetState() & CDeviceSCard::FlagTransaction);
        // Logout sends a command to the card, so a result of 0 shows that the reconnected handle
        // really works and not merely that the flag is set.
        EXPECT_EQ(device->Logout(), 0u);
        device->scardEndTransaction();

        // Reconnecting is tried once: a reset seen again after it is not
        // retried, and the device runs without the transaction.
        FaultShim shim;
        ASSERT_NE(shim.handle, nullptr) << dlerror();
        // SCARD_W_RESET_CARD. The unsigned literal keeps the value positive where long has 64
        // bits, 2148532328, instead of sign-extending it.
        const long reset = static_cast<long>(0x80100068u);
        // With one queued reset the sequence is begin (reset), reconnect, begin (success), and the
        // flag is set. With two, the second begin fails as well and the flag stays clear. Both
        // come to 2 begins and 1 reconnect.
        for (int resetsSeen : {1, 2}) {
            SCOPED_TRACE(resetsSeen);
            shim.fn<void (*)()>("pcscFaultReset")();
            for (int i = 0; i < resetsSeen; ++i)
                shim.fn<void (*)(long)>("pcscFaultQueueBegin")(reset);
            device->scardBeginTransaction();
            EXPECT_EQ(shim.fn<int (*)()>("pcscFaultBegins")(), 2);
            EXPECT_EQ(shim.fn<int (*)()>("pcscFaultReconnects")(), 1);
            EXPECT_EQ((device->GetState() & CDeviceSCard::FlagTransaction) != 0, resetsSeen == 1);
            // The depth counts calls and not success, so it is 1 even when no transaction is held.
            // Each begin therefore still needs its end.
            EXPECT_EQ(device->GetTransactionDepth(), 1u);
            device->scardEndTransaction();
            EXPECT_EQ(device->GetTransactionDepth(), 0u);
        }
        // Leaves the card as it is, so dropping the second handle does not reset it once more.
        SCardDisconnect(other, SCARD_LEAVE_CARD);
    });
}

// What the PIN hook saw.
struct HookLog {
    int calls = 0;
    std::string text;
    std::string answer = "12345678";
    // Zero means that the user supplied a PIN; another value is a refusal, which the hook returns
    // in place of a PIN.
    int result = 0;
} g_hook;

// The hook is a plain function without a context argument, so it reports through the global
// g_hook. The pin is written only on success, and on a refusal the caller's string stays
// untouched.
int pinHook(const char *text, CStringA &pin)
{
    ++g_hook.calls;
    g_hook.text = text;
    if (g_hook.result == 0)
        pin = g_hook.answer.c_str();
    return g_hook.result;
}

// Lists the PIN checks the card received, in order, as the PIN text, an arrow and the status in
// hex. Instruction 20 is VERIFY; byte 4 is the PIN length and the PIN starts at byte 5. Commands
// of 5 bytes or fewer carry no PIN and are left out. Each response must hold at least its two
// status bytes.
std::vector<std::string> verifies(const vrt::test::VirtualCard &card)
{
    std::vector<std::string> out;
    for (const auto &r : card.apdus())
        if (r.command.size() > 5 && r.command[1] == 0x20)
            out.push_back(std::string(r.command.begin() + 5, r.command.begin() + 5 + r.command[4]) + "→" +
                          hex(Bytes(r.response.end() - 2, r.response.end())));
    return out;
}

TEST(SCardDevice, DefaultPINFirstThenTheUserOnce)
{
    SKIP_WITHOUT_BENCH();
    storage_test::runWithCards([](CardBench &bench) {
        // The card's PIN differs from the default for this kind, so the default attempt is bound
        // to fail and the hook has to be reached.
        auto model = std::make_shared<vrt::test::RutokenCard>(false, "12345678");
        vrt::test::VirtualCard &card = bench.insert(model);
        CDeviceSCard *device = bench.device();
        ASSERT_NE(device, nullptr);
        // The flags are global; the saved value is put back at the end.
        unsigned int saved = theApp.m_dwFlags;

        // DefaultPIN on: the default is tried once, then the user is asked.
        theApp.m_dwFlags |= CApplication::FlagDefaultPIN;
        CDevice::s_pfnGetPINCode = pinHook;
        g_hook = HookLog();
        EXPECT_EQ(device->ProcessPINCode(), 0u);
        EXPECT_EQ(g_hook.calls, 1);
        EXPECT_EQ(g_hook.text, PcscdWithVpcd::readerName(0));
        // 63C2 is a wrong PIN with two tries left. The default therefore costs one of the card's
        // tries, which is why it must be sent once only.
        EXPECT_EQ(verifies(card), (std::vector<std::string>{"40917253→63c2", "12345678→9000"}));
        EXPECT_TRUE(device->GetState() & CDeviceSCard::FlagLoggedIn);
        card.clear();
        // The logged-in flag cuts the call short, before the default PIN or the hook comes into
        // play.
        EXPECT_EQ(device->ProcessPINCode(), 0u); // logged in: nothing sent
        EXPECT_TRUE(card.apdus().empty());

        // Logout resets the card's state and the flag.
        EXPECT_EQ(device->Logout(), 0u);
        EXPECT_EQ(hex(card.commands().back()), "8040000000");
        EXPECT_FALSE(device->GetState() & CDeviceSCard::FlagLoggedIn);

        // DefaultPIN off: the user directly.
        theApp.m_dwFlags &= ~CApplication::FlagDefaultPIN;
        card.clear();
        g_hook = HookLog();
        EXPECT_EQ(device->ProcessPINCode(), 0u);
        EXPECT_EQ(g_hook.calls, 1);
        EXPECT_EQ(verifies(card), (std::vector<std::string>{"12345678→9000"}));
        // Without this logout the next ProcessPINCode would return 0 at once and the refusal would
        // not be exercised.
        device->Logout();

        // A refusal of the user is the answer; without a hook that is 1.
        theApp.m_dwFlags |= CApplication::FlagDefaultPIN;
        g_hook = HookLog();
        g_hook.result = 1223;
        // The hook's code comes back unchanged, so a caller can tell a cancelled prompt (1223)
        // from the 1 that means no hook is set.
        EXPECT_EQ(device->ProcessPINCode(), 1223u);
        // The hook is static and shared by all devices, so clearing it also leaves no test
        // function behind for later code.
        CDevice::s_pfnGetPINCode = nullptr;
        EXPECT_EQ(device->ProcessPINCode(), 1u);
        EXPECT_FALSE(device->GetState() & CDeviceSCard::FlagLoggedIn);
        theApp.m_dwFlags = saved;
    });
}

} // namespace

} // namespace scard_device_test
