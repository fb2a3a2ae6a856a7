// The smart-card test bench: pcscd with vpcd readers in a private mount and
// network namespace, card models from testing/vcard.h in the reader slots,
// and the storage library's PC/SC context and devices over them.
#pragma once

#include "DeviceSCard.h"

#include "pcscd.h"
#include "test_util.h"
#include "vcard.h"

#include <functional>
#include <memory>
#include <string>

namespace storage_test {

// Why the bench cannot run here, or "" (tests skip with the text).
std::string cardBenchMissing();

class CardBench {
public:
    explicit CardBench(vrt::test::PcscdWithVpcd &pcscd);
    ~CardBench();
    // Puts the model in a slot and waits until pcscd shows the card; the
    // bench keeps the model until its devices and cards are gone.
    vrt::test::VirtualCard &insert(std::shared_ptr<vrt::test::CardModel> model, int slot = 0);
    // Takes the card out of the slot and waits until pcscd sees it gone.
    void remove(int slot = 0);
    // The devices GetDevices makes now (the bench owns them).
    CList<CDevice *> &discover();
    // The device of the first reader, or null.
    CDeviceSCard *device();

private:
    vrt::test::PcscdWithVpcd &pcscd_;
    std::shared_ptr<vrt::test::CardModel> models_[4];
    std::unique_ptr<vrt::test::VirtualCard> cards_[4];
    CList<CDevice *> devices_;
};

// Runs body as root in a private /run and network with a started pcscd;
// the calling test skips when the bench cannot run here.
void runWithCards(const std::function<void(CardBench &)> &body);

// Skips the calling test, with the reason, when the bench cannot run here.
#define SKIP_WITHOUT_BENCH()                                                                                           \
    do {                                                                                                               \
        std::string missing = storage_test::cardBenchMissing();                                                        \
        if (!missing.empty())                                                                                          \
            GTEST_SKIP() << missing;                                                                                   \
    } while (0)

// Strings of hex for readable expectations.
std::string hex(const vrt::test::Bytes &bytes);

} // namespace storage_test
