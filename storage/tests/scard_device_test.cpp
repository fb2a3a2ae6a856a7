// Smart-card devices against pcscd with vpcd and card models: recognition,
// the APDU exchange, transactions and the PIN.
#include "Application.h"
#include "DeviceSCard.h"
#include "StorageErrors.h"

#include "scard_card.h"

#include <gtest/gtest.h>

namespace {

using storage_test::CardBench;
using storage_test::hex;
using vrt::test::Bytes;
using vrt::test::fromHex;

#define SKIP_WITHOUT_BENCH()                                                                                                         \
    do {                                                                                                                             \
        std::string missing = storage_test::cardBenchMissing();                                                                      \
        if (!missing.empty())                                                                                                        \
            GTEST_SKIP() << missing;                                                                                                 \
    } while (0)

TEST(SCardDevice, FindsTheRutokenInItsReader)
{
    SKIP_WITHOUT_BENCH();
    storage_test::runWithCards([](CardBench &bench) {
        auto card = std::make_shared<vrt::test::RutokenCard>();
        bench.insert(card);
        CDeviceSCard *device = bench.device();
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->GetKind(), CDeviceSCard::SCardRutokenECP);
        EXPECT_EQ(device->GetProtocol(), SCARD_PROTOCOL_T1);
        EXPECT_EQ(std::string(device->GetName()), vrt::test::PcscdWithVpcd::readerName(0));
    });
}

} // namespace
