/*
 * Walks an already built chain from its top certificate down to the leaf, skipping public-key
 * operations that succeeded before. For each signature it needs, the walk asks signatureVerifies,
 * which searches a process-wide list for the pair of encodings and runs X509_verify only on a
 * miss. The list is bounded, ordered by last use and guarded by one mutex, held for a lookup or an
 * insertion but not during the verification itself. Problems go through carryOn to the context's
 * callback, whose answer decides whether the walk continues.
 */
#include "CryptoUtils/SignatureMemory.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace crypto_utils {

namespace {

using Bytes = std::vector<unsigned char>;

// Enough for the chains of every server a user reaches plus the chains the
// certificate model checks; a certificate is about a kilobyte.
constexpr std::size_t kRemembered = 64;

// Both fields together are the lookup key. Presence in the list is itself the verdict, so there is
// no result field.
struct Verified {
    Bytes certificate;
    Bytes issuerKey;
};

std::mutex &memoryLock()
{
    static std::mutex lock;
    return lock;
}

// Most recent first. Never freed: checks may run until the process ends.
std::deque<Verified> &memory()
{
    static auto *verified = new std::deque<Verified>;
    return *verified;
}

// Encodes in two passes: a null output only measures, then the real pass writes and advances
// `end`, which is why a copy of the data pointer is passed. A null object, an encoding error or a
// length that differs between passes gives an empty result.
template <class T, int (*encode)(const T *, unsigned char **)>
Bytes derOf(const T *object)
{
    Bytes out;
    const int length = object ? encode(object, nullptr) : -1;
    if (length <= 0)
        return out;
    out.resize(static_cast<std::size_t>(length));
    unsigned char *end = out.data();
    if (encode(object, &end) != length)
        out.clear();
    return out;
}

// A hit moves the entry to the front, so the back of the list holds the pair unused for longest,
// the one remember drops.
bool remembered(const Bytes &certificate, const Bytes &issuerKey)
{
    const std::lock_guard<std::mutex> guard(memoryLock());
    std::deque<Verified> &verified = memory();
    const auto found = std::find_if(verified.begin(), verified.end(), [&](const Verified &v) {
        return v.certificate == certificate && v.issuerKey == issuerKey;
    });
    if (found == verified.end())
        return false;
    if (found != verified.begin()) {
        // Moved out first, because erase invalidates `found`.
        Verified moved = std::move(*found);
        verified.erase(found);
        verified.push_front(std::move(moved));
    }
    return true;
}

// Inserts without looking for a duplicate: two threads that miss on the same pair may both add it,
// which costs a slot but changes no answer. The 65th entry pushes out the last one.
void remember(Bytes certificate, Bytes issuerKey)
{
    const std::lock_guard<std::mutex> guard(memoryLock());
    std::deque<Verified> &verified = memory();
    verified.push_front(Verified{std::move(certificate), std::move(issuerKey)});
    if (verified.size() > kRemembered)
        verified.pop_back();
}

// Tells the callback of a problem with `certificate` at `depth`; whether
// the walk goes on.
bool carryOn(X509_STORE_CTX *context, X509 *certificate, int depth, int error)
{
    X509_STORE_CTX_set_error_depth(context, depth);
    X509_STORE_CTX_set_current_cert(context, certificate);
    if (error != X509_V_OK)
        X509_STORE_CTX_set_error(context, error);
    const X509_STORE_CTX_verify_cb callback = X509_STORE_CTX_get_verify_cb(context);
    // With no callback, the first problem ends the walk.
    return callback ? callback(0, context) != 0 : false;
}

bool selfIssued(X509 *certificate)
{
    // X509_check_issued adds the key-usage test to the name, key identifier
    // and algorithm tests; a refusal of that test still means self-issued.
    const int issued = X509_check_issued(certificate, certificate);
    return issued == X509_V_OK || issued == X509_V_ERR_KEYUSAGE_NO_CERTSIGN ||
           issued == X509_V_ERR_KEYUSAGE_NO_DIGITAL_SIGNATURE;
}

// May `issuer`'s key sign `subject`? The key usage of the issuer decides.
int signingAllowed(X509 *issuer, X509 *subject)
{
    const std::uint32_t usage = X509_get_key_usage(issuer); // all bits without the extension
    // A proxy certificate is issued by an end-entity certificate, so the digital signature bit is
    // required here instead of certificate signing.
    if (X509_get_extension_flags(subject) & EXFLAG_PROXY)
        return usage & KU_DIGITAL_SIGNATURE ? X509_V_OK : X509_V_ERR_KEYUSAGE_NO_DIGITAL_SIGNATURE;
    return usage & KU_KEY_CERT_SIGN ? X509_V_OK : X509_V_ERR_KEYUSAGE_NO_CERTSIGN;
}

// X509_cmp_time returns 0 only for a field it cannot parse; equal times give -1. A certificate is
// therefore accepted at exactly its notBefore and expired at exactly its notAfter. A null `at`
// means the current time, and an explicit check time takes precedence over the flag that disables
// date checks.
bool datesHold(X509_STORE_CTX *context, X509 *certificate, int depth)
{
    const X509_VERIFY_PARAM *param = X509_STORE_CTX_get0_param(context);
    const unsigned long flags = X509_VERIFY_PARAM_get_flags(param);
    time_t checkTime = 0;
    time_t *at = nullptr;
    if (flags & X509_V_FLAG_USE_CHECK_TIME) {
        checkTime = X509_VERIFY_PARAM_get_time(param);
        at = &checkTime;
    } else if (flags & X509_V_FLAG_NO_CHECK_TIME) {
        return true;
    }
    int order = X509_cmp_time(X509_get0_notBefore(certificate), at);
    if (order == 0 && !carryOn(context, certificate, depth, X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD))
        return false;
    if (order > 0 && !carryOn(context, certificate, depth, X509_V_ERR_CERT_NOT_YET_VALID))
        return false;
    order = X509_cmp_time(X509_get0_notAfter(certificate), at);
    if (order == 0 && !carryOn(context, certificate, depth, X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD))
        return false;
    if (order < 0 && !carryOn(context, certificate, depth, X509_V_ERR_CERT_HAS_EXPIRED))
        return false;
    return true;
}

} // namespace

bool signatureVerifies(X509 *certificate, X509 *issuer)
{
    EVP_PKEY *key = X509_get0_pubkey(issuer);
    if (!certificate || !key)
        return false;
    Bytes signedBytes = derOf<X509, i2d_X509>(certificate);
    Bytes issuerKey = derOf<X509_PUBKEY, i2d_X509_PUBKEY>(X509_get_X509_PUBKEY(issuer));
    // If either encoding is empty, the signature is still checked, but memory is neither consulted
    // nor filled.
    const bool comparable = !signedBytes.empty() && !issuerKey.empty();
    if (comparable && remembered(signedBytes, issuerKey))
        return true;
    // X509_verify reports errors as negative values, so they count as failure along with 0.
    if (X509_verify(certificate, key) <= 0)
        return false;
    if (comparable)
        remember(std::move(signedBytes), std::move(issuerKey));
    return true;
}

void forgetRememberedSignatures()
{
    const std::lock_guard<std::mutex> guard(memoryLock());
    memory().clear();
}

// Returns 1 once the leaf is passed, 0 for an empty chain or when a problem or the callback stops
// the walk. With three certificates and a self-issued top, the rounds are depth 2 against itself,
// 1 against 2, then 0 against 1.
int walkChainRememberingSignatures(X509_STORE_CTX *context)
{
    STACK_OF(X509) *chain = X509_STORE_CTX_get0_chain(context);
    const unsigned long flags = X509_VERIFY_PARAM_get_flags(X509_STORE_CTX_get0_param(context));
    int depth = sk_X509_num(chain) - 1;
    if (depth < 0)
        return 0;
    X509 *issuer = sk_X509_value(chain, depth);
    X509 *subject = issuer;
    X509_STORE_CTX_set_error_depth(context, depth);
    // A top that did not issue itself (a partial chain) is only checked as
    // the issuer of the one below it.
    if (!selfIssued(issuer) && !(flags & X509_V_FLAG_PARTIAL_CHAIN)) {
        if (depth > 0) {
            // With two certificates, the walk now starts at depth 0 with the top as issuer.
            --depth;
            X509_STORE_CTX_set_error_depth(context, depth);
            subject = sk_X509_value(chain, depth);
        } else if (!carryOn(context, issuer, 0, X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE)) {
            return 0;
        }
    }
    // Errors stay set once raised: only the callback may clear them.
    while (depth >= 0) {
        // A self-signature proves nothing and is checked only on request.
        if (subject != issuer ||
            ((flags & X509_V_FLAG_CHECK_SS_SIGNATURE) && (X509_get_extension_flags(issuer) & EXFLAG_SS))) {
            // Problems with the issuer are reported at its own depth, one above the subject unless
            // they are the same certificate.
            const int issuerDepth = depth + (subject == issuer ? 0 : 1);
            // A self-signed certificate that is not a CA needs no signing permission to be checked
            // against its own key.
            const int allowed = subject == issuer && !(X509_get_extension_flags(issuer) & EXFLAG_CA)
                                    ? X509_V_OK
                                    : signingAllowed(issuer, subject);
            if (allowed != X509_V_OK && !carryOn(context, issuer, issuerDepth, allowed))
                return 0;
            if (!X509_get0_pubkey(issuer)) {
                if (!carryOn(context, issuer, issuerDepth, X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY))
                    return 0;
            } else if (!signatureVerifies(subject, issuer) &&
                       !carryOn(context, subject, depth, X509_V_ERR_CERT_SIGNATURE_FAILURE)) {
                return 0;
            }
        }
        if (!datesHold(context, subject, depth))
            return 0;
        // An accepted problem may have left the issuer and its depth in the context, so both are
        // set back to the subject before the callback hears of success.
        X509_STORE_CTX_set_current_cert(context, subject);
        X509_STORE_CTX_set_error_depth(context, depth);
        const X509_STORE_CTX_verify_cb callback = X509_STORE_CTX_get_verify_cb(context);
        if (callback && !callback(1, context))
            return 0;
        if (--depth >= 0) {
            issuer = subject;
            subject = sk_X509_value(chain, depth);
        }
    }
    return 1;
}

} // namespace crypto_utils
