// Seeding and output of the random generator: custom seeds, the running XOR
// of the Magma keystream, reseeding, noise and external bytes, the self test
// and the FIPS 140-2 checks of rngtest.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "hlcrypt/hlcrypt.h"
#include "test_util.h"

namespace random_output_test {

namespace {

using vrt::test::Bytes;
using vrt::test::toHex;

struct Gen {
    std::unique_ptr<random_ctx_t> ctx = std::make_unique<random_ctx_t>();
    Gen() { EXPECT_EQ(random_init(ctx.get()), HLC_STATUS_OK); }
    ~Gen() { random_cleanup(ctx.get()); }
    random_ctx_t *get() { return ctx.get(); }
};

random_seed_t seedFrom(uint64_t n)
{
    random_seed_t s;
    Bytes b = vrt::test::randomBytes(40, n);
    std::memcpy(s.bytes, b.data(), 40);
    return s;
}

Bytes seedBytes(const random_seed_t &s) { return Bytes(s.bytes, s.bytes + 40); }

Bytes draw(random_ctx_t *g, size_t n, int32_t *reseeded = nullptr, random_seed_t *next = nullptr)
{
    Bytes out(n);
    EXPECT_EQ(random_generate(g, out.data(), n, reseeded, next), HLC_STATUS_OK);
    return out;
}

class RandomOutput : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(hlcInit(), HLC_STATUS_OK); }
};

TEST_F(RandomOutput, CustomSeedIsDeterministic)
{
    Gen a, b;
    random_seed_t seed = seedFrom(1), na, nb;
    ASSERT_EQ(random_set_custom_seed(a.get(), &seed, &na), HLC_STATUS_OK);
    ASSERT_EQ(random_set_custom_seed(b.get(), &seed, &nb), HLC_STATUS_OK);
    EXPECT_EQ(seedBytes(na), seedBytes(nb));
    EXPECT_EQ(random_get_ready_percent(a.get()), 100);
    Bytes first = draw(a.get(), 1000);
    EXPECT_EQ(draw(b.get(), 1000), first);
    // Seeding the same generator again with the same seed starts over.
    random_seed_t again;
    ASSERT_EQ(random_set_custom_seed(a.get(), &seed, &again), HLC_STATUS_OK);
    EXPECT_EQ(seedBytes(again), seedBytes(na));
    EXPECT_EQ(draw(a.get(), 1000), first);
    // The seed and the place for the next seed may be one record.
    random_seed_t inout = seed;
    ASSERT_EQ(random_set_custom_seed(b.get(), &inout, &inout), HLC_STATUS_OK);
    EXPECT_EQ(seedBytes(inout), seedBytes(na));
    EXPECT_EQ(random_set_custom_seed(b.get(), nullptr, nullptr), HLC_STATUS_BAD_ARGUMENT);
    // Another seed, another stream.
    Gen c;
    random_seed_t other = seedFrom(2);
    ASSERT_EQ(random_set_custom_seed(c.get(), &other, nullptr), HLC_STATUS_OK);
    EXPECT_NE(draw(c.get(), 1000), first);
}

// The output is the running XOR of the Magma counter-mode keystream under the
// seed's key and first four IV bytes, skipping blocks that fail the block
// test; the seeding's first 80 bytes give the kept and the returned next seed.
TEST_F(RandomOutput, RunningXorOfTheMagmaKeystream)
{
    if (!vrt::test::opensslHasGost())
        GTEST_SKIP() << "openssl has no GOST here";
    random_seed_t seed = seedFrom(3), next;
    Gen g;
    ASSERT_EQ(random_set_custom_seed(g.get(), &seed, &next), HLC_STATUS_OK);
    ASSERT_EQ(g.get()->bytes_since_seed, 4192u) << "pick a seed whose first regulation try passes";
    Bytes user = draw(g.get(), 64);

    const size_t streamLen = 32 * 600;
    vrt::test::TempDir dir;
    vrt::test::writeFile(dir.file("zeros"), Bytes(streamLen, 0));
    auto r = vrt::test::runOpenssl({"enc", "-magma-ctr", "-K", toHex(seed.bytes, 32), "-iv",
                                    toHex(seed.bytes + 32, 4), "-in", dir.file("zeros"), "-out", dir.file("ks")});
    ASSERT_EQ(r.status, 0);
    Bytes ks = vrt::test::readFile(dir.file("ks"));
    ASSERT_EQ(ks.size(), streamLen);
    Bytes passed;
    uint8_t block[32] = {0};
    for (size_t at = 0; at + 32 <= ks.size() && passed.size() < 96 + 4096 + 64; at += 32) {
        for (int i = 0; i < 32; ++i)
            block[i] ^= ks[at + i];
        if (random_dynamic_test(block) == HLC_STATUS_OK)
            passed.insert(passed.end(), block, block + 32);
    }
    ASSERT_EQ(passed.size(), 96u + 4096u + 64u);
    EXPECT_EQ(seedBytes(g.get()->next_seed), Bytes(passed.begin(), passed.begin() + 40));
    EXPECT_EQ(seedBytes(next), Bytes(passed.begin() + 40, passed.begin() + 80));
    // The 80 seeding bytes took three steps (96 bytes), the regulation 4096.
    EXPECT_EQ(user, Bytes(passed.begin() + 96 + 4096, passed.begin() + 96 + 4096 + 64));
}

TEST_F(RandomOutput, GenerateCountsWholeSteps)
{
    Gen g;
    random_seed_t seed = seedFrom(3);
    ASSERT_EQ(random_set_custom_seed(g.get(), &seed, nullptr), HLC_STATUS_OK);
    Bytes out(40);
    EXPECT_EQ(random_generate(g.get(), out.data(), 0, nullptr, nullptr), HLC_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(random_generate(g.get(), nullptr, 8, nullptr, nullptr), HLC_STATUS_BAD_ARGUMENT);
    uint64_t before = g.get()->bytes_since_seed;
    ASSERT_EQ(random_generate(g.get(), out.data(), 33, nullptr, nullptr), HLC_STATUS_OK);
    EXPECT_EQ(g.get()->bytes_since_seed, before + 64);
}

TEST_F(RandomOutput, ReseedByByteLimit)
{
    Gen g;
    random_seed_t seed = seedFrom(3), next = seedFrom(0);
    ASSERT_EQ(random_set_custom_seed(g.get(), &seed, nullptr), HLC_STATUS_OK);
    int32_t reseeded = -1;
    draw(g.get(), 32, &reseeded, &next);
    EXPECT_EQ(reseeded, 0);

    // Below the 4192 bytes of a seeding, every step reseeds.
    random_set_seed_custom_expiration(g.get(), 4000, 86400);
    Bytes kept = seedBytes(g.get()->next_seed);
    draw(g.get(), 32, &reseeded, &next);
    EXPECT_EQ(reseeded, 1);
    EXPECT_NE(seedBytes(g.get()->next_seed), kept);
    draw(g.get(), 32, &reseeded, &next);
    EXPECT_EQ(reseeded, 1);

    // The default limit, with nobody keeping the next seed: the step that
    // passes 0xA00000 bytes reseeds, and so does every later step.
    random_set_seed_custom_expiration(g.get(), 0xA00000, 86400);
    ASSERT_EQ(random_set_custom_seed(g.get(), &seed, nullptr), HLC_STATUS_OK);
    g.get()->bytes_since_seed = 0xA00000 - 32;
    draw(g.get(), 32, &reseeded, nullptr);
    EXPECT_EQ(reseeded, 0);
    draw(g.get(), 32, &reseeded, nullptr);
    EXPECT_EQ(reseeded, 1);
    EXPECT_EQ(g.get()->bytes_since_seed, 0xA00020u);
    draw(g.get(), 32, &reseeded, nullptr);
    EXPECT_EQ(reseeded, 1);
    // Given a place for the next seed, the count starts over.
    draw(g.get(), 32, &reseeded, &next);
    EXPECT_EQ(reseeded, 1);
    EXPECT_EQ(g.get()->bytes_since_seed, 4192u);
}

TEST_F(RandomOutput, ReseedByAge)
{
    Gen g;
    random_seed_t seed = seedFrom(3);
    ASSERT_EQ(random_set_custom_seed(g.get(), &seed, nullptr), HLC_STATUS_OK);
    random_set_seed_custom_expiration(g.get(), 0xA00000, 60);
    g.get()->seed_time = static_cast<uint64_t>(time(nullptr)) - 61;
    int32_t reseeded = -1;
    draw(g.get(), 32, &reseeded, nullptr);
    EXPECT_EQ(reseeded, 1);
    // The new seed is young again, even without a place for the next seed.
    draw(g.get(), 32, &reseeded, nullptr);
    EXPECT_EQ(reseeded, 0);
}

TEST_F(RandomOutput, PhysicalNoise)
{
    Gen g;
    Bytes noise(6144, 0);
    binstr_t shortNoise{6143, noise.data()}, zeros{6144, noise.data()};
    EXPECT_EQ(random_add_physical_entropy(g.get(), &shortNoise, nullptr), HLC_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(random_add_physical_entropy(g.get(), nullptr, nullptr), HLC_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(random_add_physical_entropy(g.get(), &zeros, nullptr), HLC_STATUS_TEST_FAILED);
    EXPECT_EQ(random_add_physical_entropy(g.get(), &zeros, nullptr), HLC_STATUS_TEST_FAILED);
    EXPECT_EQ(random_add_physical_entropy(g.get(), &zeros, nullptr), HLC_STATUS_FAIL);
    EXPECT_EQ(g.get()->failed, 1);

    Gen h;
    Bytes good = vrt::test::randomBytes(7000, 11);
    ASSERT_EQ(random_reglament_test(good.data()), HLC_STATUS_OK);
    binstr_t n{good.size(), good.data()};
    random_seed_t next = seedFrom(0);
    ASSERT_EQ(random_add_physical_entropy(h.get(), &n, &next), HLC_STATUS_OK);
    EXPECT_EQ(random_get_ready_percent(h.get()), 100);
    // Bytes after the first 6144 are not used.
    Gen k;
    good[6500] ^= 1;
    random_seed_t next2;
    ASSERT_EQ(random_add_physical_entropy(k.get(), &n, &next2), HLC_STATUS_OK);
    EXPECT_EQ(seedBytes(next), seedBytes(next2));
}

TEST_F(RandomOutput, ExternalBytes)
{
    Gen a, b;
    random_seed_t seed = seedFrom(3);
    ASSERT_EQ(random_set_custom_seed(a.get(), &seed, nullptr), HLC_STATUS_OK);
    ASSERT_EQ(random_set_custom_seed(b.get(), &seed, nullptr), HLC_STATUS_OK);
    Bytes ext = vrt::test::randomBytes(40, 12);
    binstr_t e39{39, ext.data()}, e40{40, ext.data()};
    EXPECT_EQ(random_add_external_bytes(a.get(), &e39, nullptr), HLC_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(random_add_external_bytes(a.get(), nullptr, nullptr), HLC_STATUS_BAD_ARGUMENT);
    random_seed_t na, nb;
    ASSERT_EQ(random_add_external_bytes(a.get(), &e40, &na), HLC_STATUS_OK);
    // The material is key and IV XOR the external bytes, seeded like any seed.
    random_seed_t material;
    for (int i = 0; i < 40; ++i)
        material.bytes[i] = seed.bytes[i] ^ ext[i];
    ASSERT_EQ(random_set_custom_seed(b.get(), &material, &nb), HLC_STATUS_OK);
    EXPECT_EQ(seedBytes(na), seedBytes(nb));
    EXPECT_EQ(draw(a.get(), 64), draw(b.get(), 64));
}

TEST_F(RandomOutput, SeedingFromCollectedEntropy)
{
    // Run 1 of the readiness table reaches 100 with its second set of items.
    auto items = [](const std::vector<std::string> &rows, std::vector<Bytes> &keep) {
        const int bits[6] = {8, 4, 6, 6, 3, 1};
        std::vector<random_entropy_t> out;
        keep.clear();
        for (int k = 0; k < 6; ++k) {
            Bytes hex = vrt::test::fromHex(rows[k]), packed(10, 0);
            for (int j = 0, bit = 0; j < 10; ++j)
                for (int b = 0; b < bits[k]; ++b, ++bit)
                    if ((hex[j] >> b) & 1)
                        packed[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
            keep.push_back(packed);
        }
        for (int k = 0; k < 6; ++k)
            out.push_back({k, keep[k].data(), 10 * bits[k]});
        return out;
    };
    std::vector<Bytes> ka, kb;
    auto a = items({"fba7c14bfba94c38fba9", "00070e0e0905030b0609", "3b28302f313e3a0d2b2b", "1f2e233d050b3b290014",
                    "07030501060100020007", "01010000010101000001"},
                   ka);
    auto b = items({"2ee7bb02968fbb172897", "07010a05030e0e0b090f", "092f3b2a210e361e3a2d", "0f06372e2c3023133b2b",
                    "05060005070305030607", "01000101010001010000"},
                   kb);
    Gen g;
    random_seed_t next = seedFrom(0), zero{};
    ASSERT_EQ(random_add_entropy(g.get(), a.data(), 6, &next), HLC_STATUS_OK);
    EXPECT_EQ(random_get_ready_percent(g.get()), 62);
    ASSERT_EQ(random_add_entropy(g.get(), b.data(), 6, &next), HLC_STATUS_OK);
    EXPECT_EQ(random_get_ready_percent(g.get()), 100);
    EXPECT_NE(seedBytes(g.get()->next_seed), seedBytes(zero));
    EXPECT_NE(seedBytes(next), seedBytes(seedFrom(0)));
    draw(g.get(), 100);
    // Revocation lowers readiness but keeps the key: output goes on.
    random_revoke_all_entropy(g.get());
    EXPECT_EQ(random_get_ready_percent(g.get()), 0);
    draw(g.get(), 100);
}

TEST_F(RandomOutput, LibraryGenerator)
{
    EXPECT_EQ(hlcpRandomInit(nullptr), HLC_STATUS_BAD_ARGUMENT);
    random_seed_t seed = seedFrom(13);
    ASSERT_EQ(random_set_custom_seed(nullptr, &seed, nullptr), HLC_STATUS_OK);
    EXPECT_EQ(random_get_ready_percent(nullptr), 100);
    Bytes out = draw(nullptr, 48);
    Gen own;
    ASSERT_EQ(random_set_custom_seed(own.get(), &seed, nullptr), HLC_STATUS_OK);
    EXPECT_EQ(draw(own.get(), 48), out);
    random_revoke_all_entropy(nullptr);
    EXPECT_EQ(random_get_ready_percent(nullptr), 0);
}

TEST_F(RandomOutput, SelfTest)
{
    EXPECT_EQ(hlcpRandomTest(nullptr), HLC_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(hlcpRandomTest(&hlcpInstance), HLC_STATUS_OK);
}

TEST_F(RandomOutput, PassesRngtest)
{
    if (vrt::test::runCommand({"sh", "-c", "command -v rngtest"}).status != 0)
        GTEST_SKIP() << "rngtest (rng-tools5) is not installed";
    Gen g;
    random_seed_t seed = seedFrom(14);
    ASSERT_EQ(random_set_custom_seed(g.get(), &seed, nullptr), HLC_STATUS_OK);
    // rngtest keeps its first 2500-byte block for the continuous-run test.
    Bytes out = draw(g.get(), 2500000 + 2500);
    vrt::test::TempDir dir;
    vrt::test::writeFile(dir.file("out"), out);
    auto r = vrt::test::runCommand({"sh", "-c", "rngtest -c 1000 < " + dir.file("out") + " 2>&1"});
    auto at = r.output.find("FIPS 140-2 successes: ");
    ASSERT_NE(at, std::string::npos) << r.output;
    int successes = std::stoi(r.output.substr(at + 22));
    at = r.output.find("FIPS 140-2 failures: ");
    ASSERT_NE(at, std::string::npos) << r.output;
    int failures = std::stoi(r.output.substr(at + 21));
    EXPECT_EQ(successes + failures, 1000);
    // About 0.8 in 1000 blocks of a perfect source fail by chance.
    EXPECT_LE(failures, 4) << r.output;
}

} // namespace

} // namespace random_output_test
