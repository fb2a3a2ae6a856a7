// The run-time PC/SC binding: without libpcsclite (a file mounted over it
// in a private mount namespace), with the library but no daemon, with
// stand-ins that lack a function, and against pcscd with a virtual card.
// All but the first need root; they skip otherwise.
#include "Application.h"
#include "SCardAPI.h"

#include "pcscd.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <glob.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace scard_test {

using vrt::test::canIsolate;
using vrt::test::runIsolated;

namespace {

// Checks the wrappers that load the PC/SC library at run time and share one global handle,
// g_hModulePCSC. SCardEstablishContext loads and binds the library; before it succeeds, and again
// after SCardReleaseContext, the other wrappers must answer kSCardNotBound. The loading scenarios
// are body functions, which the tests at the end start through runIsolated once they know the
// machine can run them, so that mounts and a bound library stay inside one child.
constexpr long kNoService = static_cast<long>(0x8010001Du); // SCARD_E_NO_SERVICE
constexpr long kTimeout = static_cast<long>(0x8010000Au);   // SCARD_E_TIMEOUT

// The file the dynamic loader finds for "libpcsclite.so", or "".
std::string pcscLibraryFile()
{
    // The first candidate that exists wins. realpath both tests for existence and follows a
    // symlink to the real file, which is what the bind mount covers. Callers take an empty result
    // to mean that the library is not installed.
    std::vector<std::string> candidates;
    glob_t g;
    if (glob("/usr/lib/*/libpcsclite.so", 0, nullptr, &g) == 0) {
        for (size_t i = 0; i < g.gl_pathc; ++i)
            candidates.push_back(g.gl_pathv[i]);
        globfree(&g);
    }
    candidates.push_back("/usr/lib/libpcsclite.so");
    for (const auto &c : candidates) {
        char real[PATH_MAX];
        if (realpath(c.c_str(), real))
            return real;
    }
    return {};
}

// Replaces what dlopen("libpcsclite.so") finds with `file` in this mount
// namespace only.
void mountOverPcscLibrary(const std::string &file)
{
    // Call this inside a runIsolated child and before the first SCardEstablishContext, because a
    // library that is already loaded is not affected by a later mount.
    std::string target = pcscLibraryFile();
    ASSERT_FALSE(target.empty());
    ASSERT_EQ(mount(file.c_str(), target.c_str(), nullptr, MS_BIND, nullptr), 0) << strerror(errno);
}

// Precondition: no library is bound. SCardEstablishContext is left out because it would try to
// load one. The arguments are placeholders, since a wrapper has to answer before it passes them
// on.
void expectEveryWrapperNotBound()
{
    SCARDCONTEXT context = 0;
    SCARDHANDLE card = 0;
    unsigned long length = 0, protocol = 0;
    SCARD_READERSTATE state{};
    unsigned char apdu[4] = {0, 0xA4, 0, 0}, answer[258];
    unsigned long answerLength = sizeof answer;
    EXPECT_EQ(SCardReleaseContext(1), kSCardNotBound);
    EXPECT_EQ(SCardListReaders(context, nullptr, nullptr, &length), kSCardNotBound);
    EXPECT_EQ(SCardGetStatusChange(context, 0, &state, 1), kSCardNotBound);
    EXPECT_EQ(SCardFreeMemory(context, nullptr), kSCardNotBound);
    EXPECT_EQ(SCardConnect(context, "r", SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &card, &protocol), kSCardNotBound);
    EXPECT_EQ(SCardReconnect(card, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, SCARD_LEAVE_CARD, &protocol), kSCardNotBound);
    EXPECT_EQ(SCardBeginTransaction(card), kSCardNotBound);
    EXPECT_EQ(SCardTransmit(card, &g_rgSCardT1Pci, apdu, sizeof apdu, nullptr, answer, &answerLength), kSCardNotBound);
    EXPECT_EQ(SCardEndTransaction(card, SCARD_LEAVE_CARD), kSCardNotBound);
    EXPECT_EQ(SCardDisconnect(card, SCARD_LEAVE_CARD), kSCardNotBound);
    EXPECT_EQ(g_hModulePCSC, nullptr);
}

// With an 8-byte unsigned long the record's two fields give a cbPciLength of 8 + 8 = 16. Protocol
// 1 is T=0 and protocol 2 is T=1.
TEST(SCard, ControlRecordsAreTheLibrarysOwn)
{
    EXPECT_EQ(g_rgSCardT0Pci.dwProtocol, 1u);
    EXPECT_EQ(g_rgSCardT0Pci.cbPciLength, 16u);
    EXPECT_EQ(g_rgSCardT1Pci.dwProtocol, 2u);
    EXPECT_EQ(g_rgSCardT1Pci.cbPciLength, 16u);
    EXPECT_EQ(static_cast<unsigned long>(kSCardNotBound), 0x110013FFul);
}

// Needs a process in which dlopen fails. The trace settings are assigned first so that the
// captured text does not depend on earlier state. The code appears in decimal and in hex:
// 285217791 is 0x110013FF.
void notBoundWithoutLibrary()
{
    theApp.m_dwTraceMask = 7;
    theApp.m_nTraceTab = 0;
    testing::internal::CaptureStdout();
    SCARDCONTEXT context = 0;
    EXPECT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context), kSCardNotBound);
    std::string traces = testing::internal::GetCapturedStdout();
    const std::string first = "Error! Ошибка загрузки динамической библиотеки 'libpcsclite.so', код ошибки: 285217791 (0x110013FF)\r\n";
    EXPECT_EQ(traces.substr(0, first.size()), first);
    // The min keeps substr from throwing when the output is too short, so that case shows up as a
    // failed comparison.
    std::string second = traces.substr(std::min(first.size(), traces.size()));
    EXPECT_EQ(second.substr(0, 9), "\tError! [");
    EXPECT_NE(second.find("libpcsclite.so"), std::string::npos) << second; // the loader's own message
    EXPECT_EQ(second.substr(second.size() >= 3 ? second.size() - 3 : 0), "]\r\n");
    expectEveryWrapperNotBound();
}

// Bodies of the tests below, each run in a child with its own mounts.
void hiddenLibraryBody()
{
    mountOverPcscLibrary("/dev/null");
    notBoundWithoutLibrary();
}

// The real library loads, but the private /run has no daemon socket, so the context call itself
// fails. The library's own code must come back instead of kSCardNotBound, and the handle must be
// dropped again.
void noDaemonBody()
{
    SCARDCONTEXT context = 0;
    EXPECT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context), kNoService);
    expectEveryWrapperNotBound();
}

void stubWithoutTransmitBody()
{
    mountOverPcscLibrary(PCSC_STUB_NO_TRANSMIT_FILE);
    SCARDCONTEXT context = 0;
    EXPECT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context), kSCardNotBound);
    EXPECT_EQ(context, 0);
    expectEveryWrapperNotBound();
}

// Shows that a missing function affects its own wrapper while SCardTransmit still works, and that
// the module handle is shared by all contexts instead of being counted.
void stubWithoutConnectBody()
{
    mountOverPcscLibrary(PCSC_STUB_FILE);
    SCARDCONTEXT context = 0;
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context), 0);
    EXPECT_EQ(context, 0x5C02);
    EXPECT_NE(g_hModulePCSC, nullptr);
    unsigned long length = 0;
    EXPECT_EQ(SCardListReaders(context, nullptr, nullptr, &length), 0);
    // The 17 characters of "Stub Reader 00 00", their NUL and the NUL that closes the
    // multi-string.
    EXPECT_EQ(length, 19u);
    SCARDHANDLE card = 0;
    unsigned long protocol = 0;
    EXPECT_EQ(SCardConnect(context, "Stub Reader 00 00", SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &card, &protocol),
              kSCardNotBound);
    EXPECT_EQ(SCardBeginTransaction(card), kSCardNotBound);
    const unsigned char apdu[] = {0x00, 0xA4, 0x00, 0x0C};
    unsigned char answer[16];
    // The capacity of 16 goes in and the reply length of 4 comes out, so it is set again before
    // the next transmit.
    unsigned long answerLength = sizeof answer;
    EXPECT_EQ(SCardTransmit(card, &g_rgSCardT1Pci, apdu, sizeof apdu, nullptr, answer, &answerLength), 0);
    EXPECT_EQ(answerLength, sizeof apdu);
    // A second context opens the library again and keeps the new handle.
    SCARDCONTEXT second = 0;
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &second), 0);
    EXPECT_EQ(second, 0x5C00);
    EXPECT_NE(g_hModulePCSC, nullptr);
    // This drops the shared handle although the first context is still open, so the first
    // context's own release is answered with not-bound below.
    EXPECT_EQ(SCardReleaseContext(second), 0);
    EXPECT_EQ(g_hModulePCSC, nullptr);
    answerLength = sizeof answer;
    EXPECT_EQ(SCardTransmit(card, &g_rgSCardT1Pci, apdu, sizeof apdu, nullptr, answer, &answerLength), kSCardNotBound);
    EXPECT_EQ(SCardReleaseContext(context), kSCardNotBound);
}

// Walks a session in the order PC/SC needs: context, reader, card, transaction, transmit, and then
// back out in reverse. ASSERT guards the steps whose results later calls depend on.
void virtualCardBody(const std::string &dir)
{
    vrt::test::PcscdWithVirtualCard stack(dir);
    ASSERT_TRUE(stack.started()) << stack.daemonLog();
    SCARDCONTEXT context = 0;
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context), 0) << stack.daemonLog();

    char *readers = nullptr;
    // SCARD_AUTOALLOCATE makes the library allocate the list and store its address, hence the cast
    // of &readers. The name is copied before SCardFreeMemory releases the list.
    unsigned long length = SCARD_AUTOALLOCATE;
    ASSERT_EQ(SCardListReaders(context, nullptr, reinterpret_cast<char *>(&readers), &length), 0);
    ASSERT_NE(readers, nullptr);
    std::string reader = readers; // the first of the multi-string
    EXPECT_EQ(reader, vrt::test::PcscdWithVirtualCard::kReaderName);
    EXPECT_EQ(SCardFreeMemory(context, readers), 0);

    // vpcd polls for vicc: wait for the card to arrive.
    SCARD_READERSTATE state{};
    // szReader only points into reader, which must stay alive and unchanged during the loop.
    state.szReader = reader.c_str();
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    // At most 20 waits of one second. SCARD_STATE_UNAWARE makes the first call report the current
    // state at once; afterwards the last state goes back in without its CHANGED bit, so the call
    // sleeps until something differs. A timeout is just another round.
    for (int i = 0; i < 20 && !(state.dwEventState & SCARD_STATE_PRESENT); ++i) {
        long r = SCardGetStatusChange(context, 1000, &state, 1);
        ASSERT_TRUE(r == 0 || r == kTimeout) << std::hex << r;
        state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
    }
    ASSERT_TRUE(state.dwEventState & SCARD_STATE_PRESENT) << stack.cardLog();
    EXPECT_GT(state.cbAtr, 0u);

    SCARDHANDLE card = 0;
    unsigned long protocol = 0;
    ASSERT_EQ(SCardConnect(context, reader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &card, &protocol), 0);
    EXPECT_EQ(protocol, SCARD_PROTOCOL_T1);
    EXPECT_EQ(SCardBeginTransaction(card), 0);
    // SELECT the master file by its identifier.
    const unsigned char select[] = {0x00, 0xA4, 0x00, 0x0C, 0x02, 0x3F, 0x00};
    // Room for 256 data bytes and two status bytes. The status 90 00 is read from the end, so the
    // check holds with or without data before it.
    unsigned char answer[258];
    unsigned long answerLength = sizeof answer;
    ASSERT_EQ(SCardTransmit(card, &g_rgSCardT1Pci, select, sizeof select, nullptr, answer, &answerLength), 0);
    ASSERT_GE(answerLength, 2u);
    EXPECT_EQ(answer[answerLength - 2], 0x90);
    EXPECT_EQ(answer[answerLength - 1], 0x00);
    EXPECT_EQ(SCardEndTransaction(card, SCARD_LEAVE_CARD), 0);
    EXPECT_EQ(SCardReconnect(card, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, SCARD_LEAVE_CARD, &protocol), 0);
    EXPECT_EQ(SCardDisconnect(card, SCARD_LEAVE_CARD), 0);
    EXPECT_EQ(SCardReleaseContext(context), 0);
    EXPECT_EQ(g_hModulePCSC, nullptr);
    answerLength = sizeof answer;
    EXPECT_EQ(SCardTransmit(card, &g_rgSCardT1Pci, select, sizeof select, nullptr, answer, &answerLength), kSCardNotBound);
}

TEST(SCard, WithoutTheLibraryEveryWrapperIsNotBound)
{
    if (pcscLibraryFile().empty()) {
        notBoundWithoutLibrary();
        return;
    }
    if (!canIsolate())
        GTEST_SKIP() << "libpcsclite.so is installed and hiding it needs root";
    EXPECT_EQ(runIsolated({"/run"}, hiddenLibraryBody), 0);
}

TEST(SCard, WithoutTheDaemonTheLibraryIsUnloadedAgain)
{
    if (pcscLibraryFile().empty())
        GTEST_SKIP() << "libpcsclite-dev is not installed";
    if (!canIsolate())
        GTEST_SKIP() << "a private /run needs root";
    EXPECT_EQ(runIsolated({"/run"}, noDaemonBody), 0);
}

TEST(SCard, MissingFunctionsAnswerNotBound)
{
    if (pcscLibraryFile().empty() || !canIsolate())
        GTEST_SKIP() << "mounting a stand-in over libpcsclite.so needs it installed and root";
    // No SCardTransmit: the context is not even asked for.
    EXPECT_EQ(runIsolated({"/run"}, stubWithoutTransmitBody), 0);
    // No SCardConnect: that one call answers not-bound, the others go through.
    EXPECT_EQ(runIsolated({"/run"}, stubWithoutConnectBody), 0);
}

TEST(SCard, VirtualCardThroughPcscd)
{
    std::string missing = vrt::test::pcscdMissing();
    if (!missing.empty())
        GTEST_SKIP() << "not installed:" << missing;
    if (pcscLibraryFile().empty())
        GTEST_SKIP() << "libpcsclite-dev is not installed";
    if (!canIsolate())
        GTEST_SKIP() << "pcscd in a private /run needs root";
    vrt::test::TempDir dir;
    EXPECT_EQ(runIsolated({"/run"}, [&dir] { virtualCardBody(dir.path()); }), 0);
}

} // namespace

} // namespace scard_test
