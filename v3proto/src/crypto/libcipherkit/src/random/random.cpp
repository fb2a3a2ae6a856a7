// Random fill over the system random device and libhlcrypt's GOST generator.
#include "random/random.h"

#include "auth/mask_scontainer.h"
#include "auth/scontainer.h"
#include "ck_assert.h"

#include <hlcrypt/hlc_random.h>

#include <cerrno>
#include <sys/random.h>

void system_random(uint8_t *buf, size_t len)
{
    // The kernel's generator without a descriptor: buffers are wiped with
    // random bytes on every release, and an open and close of the device
    // each time cost more than the bytes. The buffer is filled in full or
    // not at all: a short read is never passed off as random bytes.
    size_t got = 0;
    while (got < len) {
        ssize_t n = getrandom(buf + got, len - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    CK_ASSERT_TEXT(got == len, "false", "systemRandom:: can't read  /dev/urandom");
}

namespace Crypto {

void fill_random_weak(void *buf, size_t len) { system_random(static_cast<uint8_t *>(buf), len); }

void fill_mask_weak(void *buf, size_t len)
{
    Log::dbg("fill_mask_weak");
    fill_random_weak(buf, len);
}

namespace {

// Draws len bytes from the process-wide generator into out; the status of
// the generator, and whether it renewed its seed (written to seed).
hlcStatus_t generate(SecContainer &out, size_t len, int32_t *renewed, random_seed_t *seed)
{
    CK_ASSERT_TEXT(random_get_ready_percent(nullptr) >= 100, "CIPHERKIT::Random::isReady()", "Random not ready");
    SecContainer work(len);
    *renewed = 0;
    hlcStatus_t ret = random_generate(nullptr, work.data(), len, renewed, seed);
    if (ret == HLC_STATUS_OK)
        out = std::move(work);
    return ret;
}

} // namespace

void fill_mask_strong(void *buf, size_t len)
{
    Log::dbg("fill_mask_strong");
    SecContainer bytes;
    int32_t renewed = 0;
    random_seed_t seed;
    hlcStatus_t ret = generate(bytes, len, &renewed, &seed);
    hlc_memreset_s(&seed, sizeof seed);
    CK_ASSERT_TEXT(ret == HLC_STATUS_OK, "ret", "random generator is ready but broken");
    std::memcpy(buf, bytes.data(), len);
}

void fill_random_strong(void *buf, size_t len, SecContainer *newSeed)
{
    Log::dbg("fill_random_strong");
    SecContainer bytes;
    int32_t renewed = 0;
    random_seed_t seed;
    MaskedSecContainer<RANDOM_SEED_LEN> kept(RandomUseStrong);
    hlcStatus_t ret = generate(bytes, len, &renewed, &seed);
    bool haveSeed = ret == HLC_STATUS_OK && renewed;
    if (haveSeed)
        kept.assign(seed.bytes, RANDOM_SEED_LEN);
    hlc_memreset_s(&seed, sizeof seed);
    CK_ASSERT_TEXT(ret == HLC_STATUS_OK, "ret", "random generator is ready but broken");
    std::memcpy(buf, bytes.data(), len);
    if (newSeed) {
        SecContainer plain;
        if (haveSeed)
            kept.body(plain);
        newSeed->clear();
        newSeed->assign(plain.data(), plain.size());
    }
}

} // namespace Crypto
