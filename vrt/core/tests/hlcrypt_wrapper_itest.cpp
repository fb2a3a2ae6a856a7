/*
 * Checks the password cipher at two levels. The keyed function passwordCipher is run with the
 * caller's own key and vector, against published values and with keys it must refuse. The two
 * simple wrapper calls, which take no key, are checked for round trips, for a stored form that
 * another process can read, and for leaving the library's global state alone. That state belongs
 * to the whole process, so the last of these allows for finding the library already started.
 */
#include "crypt/hlcrypt_wrapper.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <hlcrypt/hlc_instance.h>

#include <sys/wait.h>
#include <unistd.h>

namespace hlcrypt_wrapper_itest {

namespace {

using vrt::test::Bytes;
using vrt::test::fromHex;

VrtSecContainer sec(const Bytes &b)
{
    VrtSecContainer c;
    c.assign(b.data(), b.size());
    return c;
}

Bytes plain(const VrtSecContainer &c)
{
    return Bytes(c.begin(), c.end());
}

TEST(HLCryptWrapper, MatchesTheStandardsMagmaCfbExample)
{
    const Bytes key = fromHex("ffeeddccbbaa99887766554433221100f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    // Two blocks of the 8-byte cipher. The text has four, so the last two also depend on
    // ciphertext fed back.
    const Bytes iv = fromHex("1234567890abcdef234567890abcdef1");
    const Bytes p = fromHex("92def06b3c130a59db54c704f8189d204a98fb2e67a8024c8912409b17b57e41");
    const Bytes c = fromHex("db37e0e266903c830d46644c1f9a089c24bdd2035315d38bbcc0321421075505");
    VrtSecContainer out;
    ASSERT_EQ(vrt::crypt::passwordCipher(false, sec(p), out, key.data(), key.size(), iv.data(), iv.size()), 0);
    EXPECT_EQ(plain(out), c);
    VrtSecContainer back;
    ASSERT_EQ(vrt::crypt::passwordCipher(true, sec(c), back, key.data(), key.size(), iv.data(), iv.size()), 0);
    EXPECT_EQ(plain(back), p);
}

TEST(HLCryptWrapper, RoundTripsKeepTheLength)
{
    for (size_t n : {0, 1, 7, 8, 17, 65, 300}) {
        SCOPED_TRACE(n);
        const Bytes p = vrt::test::randomBytes(n, n + 1);
        VrtSecContainer enc, dec, again;
        ASSERT_EQ(HLCryptWrapper::gost15_encrypt_cfb_simple(sec(p), enc), 0);
        EXPECT_EQ(enc.size(), n);
        // Empty text encrypts to empty text, so the two would be equal.
        if (n > 0) {
            EXPECT_NE(plain(enc), p);
        }
        ASSERT_EQ(HLCryptWrapper::gost15_decrypt_cfb_simple(enc, dec), 0);
        EXPECT_EQ(plain(dec), p);
        // Fixed key and vector: equal passwords, equal stored forms.
        ASSERT_EQ(HLCryptWrapper::gost15_encrypt_cfb_simple(sec(p), again), 0);
        EXPECT_EQ(plain(again), plain(enc));
    }
}

TEST(HLCryptWrapper, AnotherProcessReadsTheStoredForm)
{
    const Bytes p = {'s', '3', 'c', 'r', '3', 't', '!'};
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        VrtSecContainer enc;
        const int rc = HLCryptWrapper::gost15_encrypt_cfb_simple(sec(p), enc);
        const bool ok = rc == 0 && write(fds[1], enc.data(), enc.size()) == static_cast<ssize_t>(enc.size());
        _exit(ok ? 0 : 1);
    }
    // While the parent held this end open, a child that failed before writing would leave the read
    // below waiting for ever.
    close(fds[1]);
    // Larger than the 7 bytes expected, so surplus output would show in the count read.
    Bytes stored(64);
    const ssize_t got = read(fds[0], stored.data(), stored.size());
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(got, static_cast<ssize_t>(p.size()));
    stored.resize(static_cast<size_t>(got));
    VrtSecContainer dec;
    ASSERT_EQ(HLCryptWrapper::gost15_decrypt_cfb_simple(sec(stored), dec), 0);
    EXPECT_EQ(plain(dec), p);
}

TEST(HLCryptWrapper, LeavesTheLibraryAsItFoundIt)
{
    VrtSecContainer out;
    if (hlcStatus() == HLC_STATUS_NOT_INITIALIZED) {
        ASSERT_EQ(HLCryptWrapper::gost15_encrypt_cfb_simple(sec({1, 2, 3}), out), 0);
        EXPECT_EQ(hlcStatus(), HLC_STATUS_NOT_INITIALIZED);
        ASSERT_EQ(hlcInit(), HLC_STATUS_OK);
    }
    // The test has started the library by now, so the wrapper must not shut it down after its own
    // work.
    ASSERT_EQ(HLCryptWrapper::gost15_encrypt_cfb_simple(sec({1, 2, 3}), out), 0);
    EXPECT_EQ(hlcStatus(), HLC_STATUS_OK);
    hlcCleanup();
}

TEST(HLCryptWrapper, KeyThatDoesNotLoadFails)
{
    // One byte short of the 32-byte key. The second call claims 32 but passes a null pointer,
    // which a check of the length alone would miss.
    const Bytes shortKey(31, 0x11), iv(16, 0x22);
    VrtSecContainer out;
    EXPECT_EQ(vrt::crypt::passwordCipher(false, sec({1, 2}), out, shortKey.data(), shortKey.size(), iv.data(),
                                         iv.size()),
              -1351);
    EXPECT_EQ(vrt::crypt::passwordCipher(true, sec({1, 2}), out, nullptr, 32, iv.data(), iv.size()), -1352);
}

} // namespace

} // namespace hlcrypt_wrapper_itest
