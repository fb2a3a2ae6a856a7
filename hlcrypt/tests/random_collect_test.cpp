// Entropy collection of the random generator: items, estimates, readiness,
// failures and revocation.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hlcrypt/hlcrypt.h"
#include "test_util.h"

namespace random_collect_test {

namespace {

using vrt::test::Bytes;

const int kBits[6] = {8, 4, 6, 6, 3, 1};

// Packs samples of d bits, least significant bit first, one after the other.
Bytes pack(const std::vector<unsigned> &samples, int d)
{
    Bytes out((samples.size() * d + 7) / 8, 0);
    size_t bit = 0;
    for (unsigned s : samples)
        for (int i = 0; i < d; ++i, ++bit)
            if ((s >> i) & 1)
                out[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
    return out;
}

// Six items, kinds 0..5, each of ten samples: sample j of item k is the low
// bits of byte j of row k.
struct SixItems {
    std::vector<Bytes> data;
    random_entropy_t items[6];
    explicit SixItems(const std::vector<std::string> &rows)
    {
        for (int k = 0; k < 6; ++k) {
            Bytes b = vrt::test::fromHex(rows[k]);
            data.push_back(pack(std::vector<unsigned>(b.begin(), b.end()), kBits[k]));
        }
        for (int k = 0; k < 6; ++k)
            items[k] = {k, data[k].data(), 10 * kBits[k]};
    }
};

struct Gen {
    std::unique_ptr<random_ctx_t> ctx = std::make_unique<random_ctx_t>();
    Gen() { EXPECT_EQ(random_init(ctx.get()), HLC_STATUS_OK); }
    ~Gen() { random_cleanup(ctx.get()); }
    random_ctx_t *get() { return ctx.get(); }
};

class RandomCollect : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(hlcInit(), HLC_STATUS_OK); }
};

TEST_F(RandomCollect, InitDefaults)
{
    EXPECT_EQ(random_init(nullptr), HLC_STATUS_BAD_ARGUMENT);
    Gen g;
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(g.get()->bits_per_sample[k], kBits[k]);
    EXPECT_EQ(g.get()->reseed_bytes, 0xA00000u);
    EXPECT_EQ(g.get()->reseed_seconds, 86400u);
    EXPECT_EQ(random_get_ready_percent(g.get()), 0);
    random_cleanup(nullptr); // nothing to do
}

TEST_F(RandomCollect, BadItemsChangeNothing)
{
    Gen g;
    Bytes data(200, 0x5A);
    random_entropy_t good = {0, data.data(), 80};
    ASSERT_EQ(random_add_entropy(g.get(), &good, 1, nullptr), HLC_STATUS_OK);
    for (random_entropy_t bad : {random_entropy_t{6, data.data(), 8}, random_entropy_t{-1, data.data(), 8},
                                 random_entropy_t{0, data.data(), 1025}, random_entropy_t{0, data.data(), -1},
                                 random_entropy_t{0, nullptr, 8}}) {
        random_entropy_t pair[2] = {good, bad};
        EXPECT_EQ(random_add_entropy(g.get(), pair, 2, nullptr), HLC_STATUS_BAD_ARGUMENT);
        EXPECT_EQ(g.get()->sources[0].nbits, 80);
        EXPECT_EQ(g.get()->history_count, 1);
    }
    EXPECT_EQ(random_add_entropy(g.get(), nullptr, 2, nullptr), HLC_STATUS_BAD_ARGUMENT);
}

TEST_F(RandomCollect, OverflowRevokesEverything)
{
    Gen g;
    Bytes data = vrt::test::randomBytes(128, 1);
    random_entropy_t items[2] = {{2, data.data(), 900}, {2, data.data(), 200}};
    EXPECT_EQ(random_add_entropy(g.get(), items, 2, nullptr), HLC_STATUS_BUFFER_TOO_SMALL);
    for (const auto &s : g.get()->sources)
        EXPECT_EQ(s.nbits, 0);
    EXPECT_EQ(g.get()->history_count, 0);
    EXPECT_EQ(random_get_ready_percent(g.get()), 0);
}

// Run 2 of the readiness table: 62 after the first set; the second set's
// combined test fails (277 ones in 480 bits is not below 276), so all goes.
TEST_F(RandomCollect, ReadinessAndFailedCombinedTest)
{
    Gen g;
    SixItems a({"0b0efbb77545fbb7942b", "0d090a040d0f0e0e0d0a", "2f102f2e322a1d373b2d", "042b141e3b131a35172e",
                "02030301010705060607", "01010000010101000001"});
    SixItems b({"bc77827bbd68ab7bbe7b", "0e0e0e0a040303090e0e", "37350d153b2e0c08333e", "3b233e0f0f2e39050f05",
                "07030304060101070703", "01000001000000010001"});
    ASSERT_EQ(random_add_entropy(g.get(), a.items, 6, nullptr), HLC_STATUS_OK);
    EXPECT_EQ(random_get_ready_percent(g.get()), 62);
    ASSERT_EQ(random_add_entropy(g.get(), b.items, 6, nullptr), HLC_STATUS_OK);
    EXPECT_EQ(random_get_ready_percent(g.get()), 0);
    EXPECT_EQ(g.get()->test_failures, 1);
    EXPECT_EQ(g.get()->failed, 0);

    Gen g3;
    SixItems a3({"f1aec8be71af334bf1af", "060d0c060b06070d0409", "312a1b0c0f1c1a2b0d39", "37062b2e1a33312a3d32",
                 "06010503050100070707", "01010101010100010001"});
    ASSERT_EQ(random_add_entropy(g3.get(), a3.items, 6, nullptr), HLC_STATUS_OK);
    EXPECT_EQ(random_get_ready_percent(g3.get()), 66);
    // Taking the addition back recomputes from what is left: nothing.
    EXPECT_EQ(random_revoke_last_entropy(g3.get()), HLC_STATUS_OK);
    EXPECT_EQ(random_get_ready_percent(g3.get()), 0);
    for (const auto &s : g3.get()->sources)
        EXPECT_EQ(s.nbits, 0);
    EXPECT_EQ(random_revoke_last_entropy(g3.get()), HLC_STATUS_OK); // no history: nothing changes
}

// Items of ten equal samples lose every column; only kind 5 earns its 10 points.
TEST_F(RandomCollect, EqualSamplesOnlyKindFiveCounts)
{
    Gen g;
    SixItems flat({"55555555555555555555", "05050505050505050505", "15151515151515151515",
                   "2a2a2a2a2a2a2a2a2a2a", "03030303030303030303", "01000100010001000100"});
    for (int i = 1; i <= 25; ++i) {
        ASSERT_EQ(random_add_entropy(g.get(), flat.items, 6, nullptr), HLC_STATUS_OK);
        EXPECT_EQ(random_get_ready_percent(g.get()), i * 10 * 100 / 259) << i;
    }
    // 260 points over 260 source bits: readiness 100 is reported as 99, since
    // the 4 bits past the last whole byte are not covered.
    ASSERT_EQ(random_add_entropy(g.get(), flat.items, 6, nullptr), HLC_STATUS_OK);
    EXPECT_EQ(g.get()->points, 260);
    EXPECT_EQ(g.get()->sources[5].nbits, 260);
    EXPECT_EQ(random_get_ready_percent(g.get()), 99);
    // 270 points reach the combined test, which constant-ish bits fail.
    ASSERT_EQ(random_add_entropy(g.get(), flat.items, 6, nullptr), HLC_STATUS_OK);
    EXPECT_EQ(g.get()->test_failures, 1);
    EXPECT_EQ(random_get_ready_percent(g.get()), 0);
}

TEST_F(RandomCollect, NegativeEstimatesLockOnTheThird)
{
    Gen g;
    Bytes zeros(22, 0);
    random_entropy_t item = {0, zeros.data(), 176};
    EXPECT_EQ(random_add_entropy(g.get(), &item, 1, nullptr), HLC_STATUS_OK);
    EXPECT_EQ(g.get()->estimate_failures, 1);
    EXPECT_EQ(g.get()->sources[0].nbits, 0);
    EXPECT_EQ(random_add_entropy(g.get(), &item, 1, nullptr), HLC_STATUS_OK);
    EXPECT_EQ(random_add_entropy(g.get(), &item, 1, nullptr), HLC_STATUS_FAIL);
    EXPECT_EQ(g.get()->failed, 1);
    Bytes good = vrt::test::randomBytes(22, 5);
    random_entropy_t fine = {0, good.data(), 176};
    EXPECT_EQ(random_add_entropy(g.get(), &fine, 1, nullptr), HLC_STATUS_FAIL);
    EXPECT_EQ(random_revoke_last_entropy(g.get()), HLC_STATUS_FAIL);
    random_revoke_all_entropy(g.get()); // still clears
    Bytes out(32);
    EXPECT_EQ(random_generate(g.get(), out.data(), 32, nullptr, nullptr), HLC_STATUS_FAIL);
    random_seed_t seed{};
    EXPECT_EQ(random_set_custom_seed(g.get(), &seed, nullptr), HLC_STATUS_FAIL);
    binstr_t ext{40, good.data()};
    EXPECT_EQ(random_add_external_bytes(g.get(), &ext, nullptr), HLC_STATUS_FAIL);
    random_cleanup(g.get());
    ASSERT_EQ(random_init(g.get()), HLC_STATUS_OK); // only a new start leaves the failed state
    EXPECT_EQ(random_add_entropy(g.get(), &fine, 1, nullptr), HLC_STATUS_OK);
}

TEST_F(RandomCollect, BiasedKindOneIsSwitchedOff)
{
    Gen g;
    Bytes flat(13, 0x00);
    random_entropy_t item = {1, flat.data(), 100}; // 25 samples of 4 bits
    EXPECT_EQ(random_add_entropy(g.get(), &item, 1, nullptr), HLC_STATUS_OK);
    EXPECT_EQ(g.get()->kind1_disabled, 1);
    EXPECT_EQ(g.get()->estimate_failures, 0);
    EXPECT_EQ(g.get()->sources[1].nbits, 0);
    Bytes good = vrt::test::randomBytes(13, 6);
    random_entropy_t later = {1, good.data(), 100};
    EXPECT_EQ(random_add_entropy(g.get(), &later, 1, nullptr), HLC_STATUS_OK);
    EXPECT_EQ(g.get()->sources[1].nbits, 0); // ignored for good
}

TEST_F(RandomCollect, RevokeLastWalksBackTheHistory)
{
    Gen g;
    Bytes data = vrt::test::randomBytes(64, 7);
    // Seventeen additions of 8 bits of kind 2: the history keeps the last sixteen.
    for (int i = 0; i < 17; ++i) {
        random_entropy_t item = {2, data.data() + i, 8};
        ASSERT_EQ(random_add_entropy(g.get(), &item, 1, nullptr), HLC_STATUS_OK);
    }
    EXPECT_EQ(g.get()->history_count, 16);
    EXPECT_EQ(g.get()->sources[2].nbits, 136);
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(random_revoke_last_entropy(g.get()), HLC_STATUS_OK);
    EXPECT_EQ(g.get()->sources[2].nbits, 8);
    EXPECT_EQ(random_revoke_last_entropy(g.get()), HLC_STATUS_OK);
    EXPECT_EQ(g.get()->sources[2].nbits, 8);
    // The bits left are the first addition's.
    EXPECT_EQ(g.get()->sources[2].bits[0], data[0]);
}

} // namespace

} // namespace random_collect_test
