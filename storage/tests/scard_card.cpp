/*
 * Starts a smart-card daemon in an isolated process and drives the storage library against it.
 * runWithCards sets up the daemon, then the library's PC/SC context, then the bench, and ends them
 * in reverse order, so devices and cards are gone before the context is finalised. Inserting and
 * removing a card return after polling the daemon through that shared context, which must
 * therefore be initialised first.
 */
#include "scard_card.h"

#include "Application.h"

#include <gtest/gtest.h>

#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

namespace storage_test {

using vrt::test::Bytes;

namespace {

constexpr long kTimeout = static_cast<long>(0x8010000Au); // SCARD_E_TIMEOUT

bool present(const std::string &reader, bool wanted)
{
    SCARD_READERSTATE state{};
    state.szReader = reader.c_str();
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    // A hundred rounds of 100 ms bound the wait to about ten seconds. A timeout uses up one round;
    // another error ends the wait at once.
    for (int i = 0; i < 100; ++i) {
        long r = SCardGetStatusChange(CDeviceSCard::s_hContext, 100, &state, 1);
        if (r != 0 && r != kTimeout)
            return false;
        if (((state.dwEventState & SCARD_STATE_PRESENT) != 0) == wanted)
            return true;
        // Passing the last seen state back makes the next call wait until something differs from
        // it. SCARD_STATE_CHANGED is a result bit, so it is masked out.
        state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
    }
    return false;
}

} // namespace

std::string cardBenchMissing()
{
    struct stat st;
    if (stat("/usr/lib/pcsc/drivers/serial/libifdvpcd.so", &st) != 0)
        return "vsmartcard-vpcd is not installed";
    if (access("/usr/sbin/pcscd", X_OK) != 0)
        return "pcscd is not installed";
    glob_t g;
    bool library = glob("/usr/lib/*/libpcsclite.so", 0, nullptr, &g) == 0;
    if (library)
        globfree(&g);
    if (!library)
        return "libpcsclite-dev is not installed";
    if (!vrt::test::canIsolate())
        return "pcscd in a private /run needs root";
    return {};
}

CardBench::CardBench(vrt::test::PcscdWithVpcd &pcscd) : pcscd_(pcscd) {}

CardBench::~CardBench()
{
    CDevice::ClearListDevices(devices_);
    for (auto &card : cards_)
        card.reset();
}

vrt::test::VirtualCard &CardBench::insert(std::shared_ptr<vrt::test::CardModel> model, int slot)
{
    // The old card must be seen gone first, or the wait below could be satisfied by its presence.
    if (cards_[slot])
        remove(slot);
    models_[slot] = model;
    cards_[slot] = std::make_unique<vrt::test::VirtualCard>(*model, pcscd_.port(slot));
    EXPECT_TRUE(cards_[slot]->connected());
    EXPECT_TRUE(present(vrt::test::PcscdWithVpcd::readerName(slot), true)) << pcscd_.daemonLog();
    return *cards_[slot];
}

void CardBench::remove(int slot)
{
    cards_[slot].reset();
    EXPECT_TRUE(present(vrt::test::PcscdWithVpcd::readerName(slot), false));
}

CList<CDevice *> &CardBench::discover()
{
    CDevice::ClearListDevices(devices_);
    CDeviceSCard::GetDevices(devices_);
    return devices_;
}

CDeviceSCard *CardBench::device()
{
    // A filled list is reused as it is, so a card inserted later shows up only after another
    // discover().
    if (devices_.IsEmpty())
        discover();
    return devices_.IsEmpty() ? nullptr : static_cast<CDeviceSCard *>(devices_.GetAt(devices_.GetHeadPosition()));
}

void runWithCards(const std::function<void(CardBench &)> &body)
{
    vrt::test::TempDir dir;
    int status = vrt::test::runIsolated({"/run"}, [&] {
        vrt::test::PcscdWithVpcd pcscd(dir.path());
        ASSERT_TRUE(pcscd.started()) << pcscd.daemonLog();
        theApp.m_dwTraceMask = 0;
        ASSERT_TRUE(CDeviceSCard::Initialize());
        {
            CardBench bench(pcscd);
            body(bench);
        }
        CDeviceSCard::Finalize();
    });
    EXPECT_EQ(status, 0);
}

std::string hex(const Bytes &bytes) { return vrt::test::toHex(bytes); }

} // namespace storage_test
