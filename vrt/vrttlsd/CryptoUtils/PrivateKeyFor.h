// The OpenSSL private key of a user certificate chosen for a TLS connection.
// The certificate's metadata in the user's certificate storage names the key
// storage and the container; the container is read (asking the GUI for a
// token's PIN), decrypted with the saved or asked password, checked for
// password and entropy expiry, and turned into a GOST EVP_PKEY on the curve
// the certificate names.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <utility>

namespace crypto_utils {

class Certificate;

struct EvpPkeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;

// Status codes besides those of loadKeyContainer and decryptPrivateKey.
constexpr int kCertificateStorageError = -1008;
constexpr int kNoKeyContainerInfo = -1120;
constexpr int kKeyPasswordExpired = -1122; // a new password was just set: call once more
constexpr int kKeyPasswordNotUpdated = -1124;
constexpr int kKeyEntropyNotUpdated = -1126;

// {0, key} or {negative status, null}. `keyNid` is the key type of the
// certificate's signature: NID_id_GostR3410_2012_256, _512 or
// NID_id_GostR3410_2001. Runs in a coroutine: waiting for another key load
// suspends it.
std::pair<int, EvpPkeyPtr> PrivateKeyFor(const Certificate &certificate, int keyNid);

// The process-wide key-loading lock: one key load at a time looks up its
// storage and reads its container (and asks for a token's PIN). Taking it in a
// coroutine waits, in steps of the poll interval (100 ms), while another
// holds it. Engine thread only; released on every way out.
class KeyLoadingLock {
public:
    KeyLoadingLock();
    ~KeyLoadingLock();
    KeyLoadingLock(const KeyLoadingLock &) = delete;
    KeyLoadingLock &operator=(const KeyLoadingLock &) = delete;
    void release();
    static bool isHeld();

private:
    bool held = false;
};

// How long a waiting key load sleeps before it looks at the lock again.
void setKeyLoadingPollMilliseconds(unsigned milliseconds);

// The PIN source the storage library calls while a token key is read.
int setPinCodeGUITLS(unsigned long pinState, const char *storageName, char *pin, unsigned int *pinLength);

} // namespace crypto_utils
