/*
 * Encrypts and decrypts byte containers with libhlcrypt, starting the library when needed.
 * passwordCipher does the whole job: it makes sure the library runs, loads the key into a
 * StackKey, sends the data through run and gives back its share of the library. The start count is
 * shared by all threads and changed only under startMutex. The fixed-key functions at the end just
 * supply the built-in key and initial vector.
 */
#include "crypt/hlcrypt_wrapper.h"
#include "log/log.h"
#include "vrtcore_settings.h"

#include <hlcrypt/hlc_cipher.h>
#include <hlcrypt/hlc_gost15.h>
#include <hlcrypt/hlc_instance.h>

#include <algorithm>
#include <mutex>

namespace {

constexpr int kInitFailed = -1350;
constexpr int kEncryptFailed = -1351;
constexpr int kDecryptFailed = -1352;
// Magma works on 64-bit blocks under a 256-bit key.
constexpr size_t kMagmaBlock = 8;
constexpr size_t kKeyLen = 32;

// Starting and stopping libhlcrypt is counted under one lock: a call that
// started it never stops it while another call still uses it.
std::mutex startMutex;
// Counts the calls that were given 1 and have not yet been released; guarded by startMutex.
unsigned startedUsers = 0;

using Step = hlcStatus_t (*)(hlcGost15Ctx *, const genkey_t *, const uint8_t *, uint8_t *, uint64_t);

// Mode, state and data must follow in this order on a fresh context. Each step runs only if the
// one before succeeded, so the status returned is that of the first failure.
int run(Step step, const uint8_t *in, size_t len, genkey_t *key, uint8_t *iv, size_t ivLen, unsigned mode,
        size_t blockLen, uint8_t *out)
{
    hlcGost15Ctx *ctx = nullptr;
    hlcStatus_t status = hlcGost15CtxAllocInitialized(&ctx, 1, blockLen);
    if (status != HLC_STATUS_OK)
        return status;
    status = hlcGost15SetMode(ctx, mode, 0);
    if (status == HLC_STATUS_OK)
        status = hlcGost15SetStateSimple(ctx, iv, ivLen);
    if (status == HLC_STATUS_OK)
        status = step(ctx, key, in, out, len);
    // Reached on success and failure alike once the context exists, so no step above may return
    // early.
    hlcGost15CtxFree(ctx);
    return status;
}

// The key object of one call, on the stack and wiped when it ends.
struct StackKey {
    uint8_t secret[kKeyLen] = {};
    uint8_t gap[GENKEY_GAP_LEN] = {};
    uint8_t mask[kKeyLen] = {};
    genkey_t key{};

    StackKey()
    {
        // The key holds pointers into this object's own arrays. A copied StackKey would still
        // point into the original, which is why copying is deleted.
        key.secret = binstr_t{kKeyLen, secret};
        key.gap = binstr_t{sizeof gap, gap};
        key.mask = binstr_t{kKeyLen, mask};
        key.kind = GENKEY_MASK_NONE;
    }
    ~StackKey()
    {
        // A plain memset on arrays about to die could be optimised away.
        hlc_memreset_s(secret, sizeof secret);
        hlc_memreset_s(gap, sizeof gap);
        hlc_memreset_s(mask, sizeof mask);
    }
    StackKey(const StackKey &) = delete;
    StackKey &operator=(const StackKey &) = delete;
};

} // namespace

int HLCryptWrapper::check_and_init_hlcrypt()
{
    std::lock_guard<std::mutex> lock(startMutex);
    // A caller that joins a counted start also gets 1 and owes a release. If A starts and B joins,
    // the count is 2; A's release leaves 1, and B's brings it to 0 and stops the library.
    if (startedUsers > 0) {
        ++startedUsers;
        return 1;
    }
    // Already started outside this count: the caller gets 0 and must not release, so the library
    // is left to whoever started it.
    if (hlcStatus() != HLC_STATUS_NOT_INITIALIZED)
        return 0;
    if (hlcInit() != HLC_STATUS_OK)
        return kInitFailed;
    startedUsers = 1;
    return 1;
}

void HLCryptWrapper::release_hlcrypt()
{
    std::lock_guard<std::mutex> lock(startMutex);
    // The test for zero comes first, so a surplus release does nothing instead of wrapping the
    // unsigned count.
    if (startedUsers > 0 && --startedUsers == 0)
        hlcCleanup();
}

int HLCryptWrapper::gost15_encrypt(const uint8_t *in, size_t len, genkey_t *key, uint8_t *iv, size_t ivLen,
                                   unsigned mode, size_t blockLen, uint8_t *out)
{
    // Does not start libhlcrypt itself; the caller must hold it running, as passwordCipher does.
    return run(hlcGost15EncryptSimple, in, len, key, iv, ivLen, mode, blockLen, out);
}

int HLCryptWrapper::gost15_decrypt(const uint8_t *in, size_t len, genkey_t *key, uint8_t *iv, size_t ivLen,
                                   unsigned mode, size_t blockLen, uint8_t *out)
{
    return run(hlcGost15DecryptSimple, in, len, key, iv, ivLen, mode, blockLen, out);
}

namespace vrt::crypt {

int passwordCipher(bool decrypt, const VrtSecContainer &in, VrtSecContainer &out, const uint8_t *keyBytes,
                   size_t keyLen, const uint8_t *ivBytes, size_t ivLen)
{
    const int failed = decrypt ? kDecryptFailed : kEncryptFailed;
    const int started = HLCryptWrapper::check_and_init_hlcrypt();
    // Nothing was started, so there is nothing to release.
    if (started < 0)
        return started;

    int result = 0;
    StackKey key;
    binstr_t secret{keyLen, const_cast<uint8_t *>(keyBytes)};
    // A key that does not load would leave the key object zero: a password
    // stored under a zero key is no better than a plain one, so the call
    // fails instead of going on.
    const hlcStatus_t loaded = genkey_load(&key.key, &secret, nullptr);
    if (loaded != HLC_STATUS_OK) {
        vrt::log::error(decrypt ? "Decrypt: key load error" : "Encrypt: key load error");
        result = failed;
    } else {
        // Empties out before in is read, so the two must be different containers. A failed start
        // or key load returns without reaching this, leaving out as it was.
        out.assign(nullptr, 0);
        out.resize(in.size());
        // Empty input skips the cipher and succeeds with an empty out.
        if (!in.empty()) {
            // The cipher takes a writable vector, so it gets a copy and the caller's bytes stay
            // constant. At most 16 bytes are used: an ivLen of 20 gives n = 16, one of 8 gives 8.
            uint8_t iv[16] = {};
            const size_t n = ivLen < sizeof iv ? ivLen : sizeof iv;
            std::copy(ivBytes, ivBytes + n, iv);
            const int status = (decrypt ? HLCryptWrapper::gost15_decrypt : HLCryptWrapper::gost15_encrypt)(
                in.data(), in.size(), &key.key, iv, n, HLC_MODE_CFB, kMagmaBlock, out.data());
            // After a cipher failure out already has the input's length, but its content must not
            // be used.
            if (status != 0) {
                vrt::log::error(decrypt ? "Decode error %d" : "Encode error %d") % status;
                result = failed;
            }
        }
    }
    // Both outcomes of the key load come through here, so a counted start is always matched by one
    // release.
    if (started == 1)
        HLCryptWrapper::release_hlcrypt();
    return result;
}

} // namespace vrt::crypt

int HLCryptWrapper::gost15_encrypt_cfb_simple(const VrtSecContainer &in, VrtSecContainer &out)
{
    return vrt::crypt::passwordCipher(false, in, out, vrt::settings::kPasswdCipherKey,
                                      sizeof vrt::settings::kPasswdCipherKey, vrt::settings::kPasswdCipherIv,
                                      sizeof vrt::settings::kPasswdCipherIv);
}

int HLCryptWrapper::gost15_decrypt_cfb_simple(const VrtSecContainer &in, VrtSecContainer &out)
{
    // Must use the same key and vector as encryption; changing either makes passwords already
    // stored unreadable.
    return vrt::crypt::passwordCipher(true, in, out, vrt::settings::kPasswdCipherKey,
                                      sizeof vrt::settings::kPasswdCipherKey, vrt::settings::kPasswdCipherIv,
                                      sizeof vrt::settings::kPasswdCipherIv);
}
