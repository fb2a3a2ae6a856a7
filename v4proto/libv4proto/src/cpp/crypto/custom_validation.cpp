/*
 * Decides whether a user certificate, the CA bundle above it and their revocation lists are
 * acceptable, answering Success or the code of the first fault met. The user certificate
 * validators decode their input, then check dates, the signature by the first bundle certificate,
 * critical extensions, the path of issuers and revocation. Bundle order matters: the first
 * certificate must have signed the user's, and checkBundle expects each neighbour to sign the one
 * before it up to a self-signed one. checkPkeyPasswordNoMac stands apart and tests a container's
 * password by comparing public keys.
 */
#include "crypto/custom_validation.h"

#include "crypto/chain_rules.h"
#include "crypto/crl.h"
#include "crypto/crypto_helpers.h"
#include "crypto/p7b.h"
#include "crypto/pkey_container.h"
#include "crypto/x509cert.h"
#include "logger.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <memory>

namespace crypto {

namespace {

// Empty input is turned down before load is called, so callers report a missing certificate just
// as they do an unreadable one.
bool loadCertificate(x509Cert &cert, const std::vector<char> &bytes) { return !bytes.empty() && cert.load(bytes); }

bool loadBundle(p7b &bundle, const std::vector<char> &bytes) { return !bytes.empty() && bundle.load(bytes); }

using CertList = std::list<std::shared_ptr<x509Cert>>;

// The certificate's issuer in the bundle: itself when self-signed, else the
// next certificate or, failing that, any other that signed it under the
// name the certificate gives; null when absent.
std::shared_ptr<x509Cert> issuerIn(CertList &certs, CertList::iterator it)
{
    if ((*it)->isSelfSigned())
        return *it;
    // The comparison is between pointers: it leaves out the certificate itself, but not a second
    // copy of it elsewhere in the bundle.
    auto signs = [&](const std::shared_ptr<x509Cert> &c) { return c != *it && detail::isIssuedBy(**it, *c); };
    auto next = std::next(it);
    // The neighbour goes first because it is the issuer in an ordered bundle, and it settles the
    // choice when several certificates qualify, such as two with the same name and key.
    if (next != certs.end() && signs(*next))
        return *next;
    for (auto &c : certs)
        if (signs(c))
            return c;
    return nullptr;
}

// A fault of an issuer on the user certificate's path: the code to return
// and why, for the log.
struct PathFault {
    // Success stands for no fault, so the empty braces that end pathFault report a good path.
    int code = Success;
    std::string why;
};

// The CA rules for every issuer on the path from the user certificate up
// through the bundle: the first bundle certificate, then each one's issuer in
// the bundle, up to a self-signed certificate or one whose issuer the bundle
// does not hold.
PathFault pathFault(CertList &certs)
{
    int below = 0; // CA certificates (not self-issued) between the issuer and the user certificate
    auto it = certs.begin();
    // Each certificate at most once: a bundle of CAs that sign each other
    // would otherwise lead round and round.
    for (size_t step = 0; step < certs.size() && it != certs.end(); ++step) {
        x509Cert &issuer = **it;
        if (detail::hasUnknownCriticalExtension(issuer))
            return {GeneralFailure, "unsupported critical extension"};
        std::string fault = detail::issuerFault(issuer, below);
        if (!fault.empty())
            return {NoRootCert, "the issuer may not issue certificates: " + fault};
        // The self-signed certificate ends the walk only after passing both checks above, so the
        // rules for issuers hold for the root too.
        if (issuer.isSelfSigned())
            break;
        // Path length limits leave self-issued certificates out of the count, as in RFC 5280. With
        // intermediates I1, I2 and root R, issuerFault gets 0 for I1, 1 for I2 and 2 for R.
        below += detail::isSelfIssued(issuer) ? 0 : 1;
        auto up = issuerIn(certs, it);
        // The next round needs an iterator for its neighbour search, so the issuer's place is
        // looked up again. A null issuer becomes end(), which stops the loop without a fault.
        it = up ? std::find(certs.begin(), certs.end(), up) : certs.end();
    }
    return {};
}

} // namespace

// The password is judged by its result: the key it yields is turned into a public key and compared
// with the certificate's. A mismatch is reported as WrongPassword, so a correct password with the
// certificate of another key gets that code as well.
int checkPkeyPasswordNoMac(const std::vector<char> &certificate, const std::vector<char> &container,
                           const std::vector<char> &password)
{
    auto keyContainer = createPcks15Container();
    if (!keyContainer || !keyContainer->load(container)) {
        v4proto::logger()->error("checkPkeyPassword: failed to load PKCS15");
        return GeneralFailure;
    }
    V4SecContainer secret; // wipes itself
    secret.assign(reinterpret_cast<const uint8_t *>(password.data()), password.size());
    V4MaskedSecContainer key;
    // The code of extractPkey goes to the caller unchanged, where the other steps answer
    // GeneralFailure. Extraction precedes the certificate's decoding, so with both at fault the
    // extraction code is the one returned.
    int code = keyContainer->extractPkey(key, secret);
    if (code != Success) {
        v4proto::logger()->error("checkPkeyPassword: failed to extract Pkey");
        return code;
    }
    x509Cert cert;
    if (!loadCertificate(cert, certificate)) {
        v4proto::logger()->error("checkPkeyPassword user certificate wrong format");
        return GeneralFailure;
    }
    V4SecContainer certificateKey, computed;
    if (!cert.getPublicKey(certificateKey)) {
        v4proto::logger()->error("checkPkeyPassword user certificate !extractPublicKey");
        return GeneralFailure;
    }
    if (!generateKeyPair(key, computed)) {
        v4proto::logger()->error("checkPkeyPassword !generateKeyPair");
        return GeneralFailure;
    }
    // Equal length first: a key of another size never matches and is never
    // read past its end.
    bool same = computed.bytes.size() == certificateKey.bytes.size();
    // With unequal lengths the loop does not run and diff stays 0, so the test after it must look
    // at same as well.
    uint8_t diff = 0;
    for (size_t i = 0; same && i < computed.bytes.size(); ++i)
        diff |= static_cast<uint8_t>(computed.bytes[i] ^ certificateKey.bytes[i]);
    if (!same || diff != 0) {
        v4proto::logger()->error("checkPkeyPassword wrong password");
        return WrongPassword;
    }
    return Success;
}

namespace {

// crls[i] decoded on first use, each at most once per validation: the leaf
// check and the bundle check share them.
class ParsedCrls {
public:
    // Only a reference to the bytes is kept, so the caller's vector must outlive this object and
    // keep its size. lists_ starts with one null pointer for each list.
    explicit ParsedCrls(const std::vector<std::vector<char>> &bytes) : bytes_(bytes), lists_(bytes.size()) {}
    // index must be below size(); it is not checked here. The returned reference stays good across
    // later calls, since each list has its own allocation and lists_ is never resized. A list that
    // fails to decode is kept too and answers through isValid.
    crl &at(size_t index)
    {
        if (!lists_[index])
            lists_[index] = std::make_unique<crl>(bytes_[index].data(), bytes_[index].size());
        return *lists_[index];
    }
    size_t size() const { return bytes_.size(); }

private:
    const std::vector<std::vector<char>> &bytes_;
    std::vector<std::unique_ptr<crl>> lists_;
};

// Checks the bundle on its own, in list order, and returns at the first fault. For each
// certificate, dates and extensions come before revocation, and the link to its neighbour comes
// last. lapse is handed on to crl::appliesTo unchanged.
int checkBundle(p7b &bundle, ParsedCrls &lists, bool checkCrl, int64_t lapse)
{
    auto &certs = bundle.getCerts();
    if (certs.empty()) {
        v4proto::logger()->error("validateCustomP7B p7b is empty");
        return NoRootCert;
    }
    bool selfSigned = false;
    // One self-signed certificate anywhere in the bundle is enough; its position does not matter
    // here.
    for (auto &c : certs)
        selfSigned = selfSigned || c->isSelfSigned();
    if (!selfSigned) {
        v4proto::logger()->error("validateCustomP7B, no self signed certificate");
        return GeneralFailure;
    }
    // One list is required for each certificate, the self-signed one included: three certificates
    // with two lists end here. An empty set of lists also ends here, because certs is known to be
    // non-empty.
    if (checkCrl && lists.size() != certs.size()) {
        v4proto::logger()->error("validateCustomP7B not enough CRL UserCertificateRevoke");
        return RootCertificateRevoke;
    }
    // Every CRL of the list may speak for any bundle certificate's issuer;
    // crls[i] must parse when certificate i is reached.
    if (checkCrl)
        for (size_t i = 0; i < lists.size(); ++i)
            lists.at(i);
    size_t index = 0;
    int below = 0; // CA certificates (not self-issued) below the current one
    for (auto it = certs.begin(); it != certs.end(); ++it, ++index) {
        auto &cert = *it;
        if (!cert->checkValidNotBefore()) {
            v4proto::logger()->error("validateCustomP7B CaCertificateNotActive");
            return CaCertificateNotActive;
        }
        if (!cert->checkValidNotAfter()) {
            v4proto::logger()->error("validateCustomP7B CaCertificateTimeExpired");
            return CaCertificateTimeExpired;
        }
        if (detail::hasUnknownCriticalExtension(*cert)) {
            v4proto::logger()->error("validateCustomP7B unsupported critical extension");
            return GeneralFailure;
        }
        if (checkCrl && lists.size() != 0) {
            if (!lists.at(index).isValid()) {
                v4proto::logger()->error("validateCustomP7B failed to load CRL");
                return GeneralFailure;
            }
            // Revocation is the business of the certificate's issuer's CRLs.
            auto issuer = issuerIn(certs, it);
            // Becomes true once some list applies to this certificate. The search goes on after
            // that, so every applicable list is asked and a single one that refuses the
            // certificate is enough to fail the bundle.
            bool decided = false;
            for (size_t i = 0; i < lists.size(); ++i) {
                // Lists that did not decode are passed over in this search. If list 2 is broken,
                // certificates 0 and 1 can still be decided by others, and the bundle fails when
                // certificate 2 is reached.
                crl &list = lists.at(i);
                if (!issuer || !list.isValid() || !list.appliesTo(*cert, *issuer, lapse))
                    continue;
                decided = true;
                if (!list.check(cert)) {
                    v4proto::logger()->error("validateCustomP7B RootCertificateRevoke");
                    return RootCertificateRevoke;
                }
            }
            // Having no list that can speak for the certificate counts as revoked. A certificate
            // whose issuer is not in the bundle ends here too, since the loop skips every list for
            // a null issuer.
            if (!decided) {
                v4proto::logger()->error("validateCustomP7B no valid CRL of the issuer RootCertificateRevoke");
                return RootCertificateRevoke;
            }
        }
        // Counted before the neighbour is judged, because this certificate lies below it. For I1,
        // I2, R the neighbour I2 is judged with 1 and R with 2, the same numbers pathFault uses.
        below += detail::isSelfIssued(*cert) ? 0 : 1;
        auto next = std::next(it);
        // A self-signed certificate needs no parent and the last one has no neighbour. The loop
        // continues instead of stopping, so certificates listed after a root still get their date,
        // extension and revocation checks.
        if (cert->isSelfSigned() || next == certs.end())
            continue;
        // Only the direct neighbour will do here, unlike in issuerIn. In the order I1, R, I2,
        // where I2 signed I1, the issuer is found for revocation, but the bundle is refused
        // because R did not sign I1.
        if (!cert->validateOn(**next)) {
            Description subject, issuer;
            // The link has failed either way. info only supplies the name for the log, and if it
            // fails too the code becomes InternalError.
            if (cert->info(subject, issuer)) {
                v4proto::logger()->error("validateCustomP7B parrent mismatch for {}", issuer.commonName);
                return NoRootCert;
            }
            v4proto::logger()->error("validateCustomP7B Failed to get info from ca cert");
            return InternalError;
        }
        const std::string fault = detail::issuerFault(**next, below);
        if (!fault.empty()) {
            v4proto::logger()->error("validateCustomP7B parent may not issue certificates: {}", fault);
            return NoRootCert;
        }
    }
    return Success;
}

} // namespace

int validateCustomP7B(const std::vector<char> &bundleBytes, const std::vector<std::vector<char>> &crls,
                      bool checkCrl)
{
    return validateCustomP7B(bundleBytes, crls, checkCrl, 0);
}

int validateCustomP7B(const std::vector<char> &bundleBytes, const std::vector<std::vector<char>> &crls,
                      bool checkCrl, int64_t crlLapseSeconds)
{
    p7b bundle;
    if (!loadBundle(bundle, bundleBytes)) {
        v4proto::logger()->error("validateCustomP7B failed to load p7b");
        return GeneralFailure;
    }
    ParsedCrls lists(crls);
    return checkBundle(bundle, lists, checkCrl, crlLapseSeconds);
}

int validateCustomX509(const std::vector<char> &certificate, const std::vector<char> &bundleBytes,
                       const std::vector<char> &crlBytes, bool checkCrl)
{
    return validateCustomX509(certificate, bundleBytes, crlBytes, checkCrl, 0);
}

int validateCustomX509(const std::vector<char> &certificate, const std::vector<char> &bundleBytes,
                       const std::vector<char> &crlBytes, bool checkCrl, int64_t crlLapseSeconds)
{
    // Held by shared_ptr because crl::check is given the pointer, not the certificate.
    auto user = std::make_shared<x509Cert>();
    if (!loadCertificate(*user, certificate)) {
        v4proto::logger()->error("validateCustomX509 user certificate wrong format");
        return GeneralFailure;
    }
    p7b bundle;
    // An unreadable bundle is NoRootCert when a user certificate is being validated, but
    // GeneralFailure in validateCustomP7B.
    if (!loadBundle(bundle, bundleBytes)) {
        v4proto::logger()->error("validateCustomX509 failed to load p7b");
        return NoRootCert;
    }
    // Stays null when checkCrl is false, so each later use must test checkCrl first.
    std::unique_ptr<crl> list;
    if (checkCrl) {
        v4proto::logger()->debug("validateCustomX509 try load CRL {}", crlBytes.size());
        list = std::make_unique<crl>(crlBytes.data(), crlBytes.size());
        // The constructor returns no status, so isValid tells whether decoding worked. This comes
        // before the date checks: a broken list gives GeneralFailure even for an expired
        // certificate.
        if (crlBytes.empty() || !list->isValid()) {
            v4proto::logger()->error("validateCustomX509 failed to load CRL");
            return GeneralFailure;
        }
    }
    // Dates are checked before the signature, so an expired certificate from an unknown issuer is
    // reported as expired, not as NoRootCert.
    if (!user->checkValidNotBefore()) {
        v4proto::logger()->error("validateCustomX509 UserCertificateNotActive");
        return UserCertificateNotActive;
    }
    if (!user->checkValidNotAfter()) {
        v4proto::logger()->error("validateCustomX509 UserCertificateTimeExpired");
        return UserCertificateTimeExpired;
    }
    auto &certs = bundle.getCerts();
    // front() on an empty list is undefined, so this test must stay ahead of the signature check.
    if (certs.empty()) {
        v4proto::logger()->error("validateCustomX509 p7b is empty");
        return NoRootCert;
    }
    if (!user->validateOn(*certs.front())) {
        v4proto::logger()->error("validateCustomX509 NoRootCert");
        return NoRootCert;
    }
    if (detail::hasUnknownCriticalExtension(*user)) {
        v4proto::logger()->error("validateCustomX509 unsupported critical extension");
        return GeneralFailure;
    }
    // Runs after validateOn has tied the user certificate to the first bundle certificate, which
    // is where the walk begins with nothing counted below it.
    const PathFault fault = pathFault(certs);
    if (fault.code != Success) {
        v4proto::logger()->error("validateCustomX509 path: {}", fault.why);
        return fault.code;
    }
    // A list that cannot speak for this certificate is GeneralFailure, kept apart from an actual
    // revocation below. Only the user certificate is looked up; revocation of the CAs belongs to
    // checkBundle.
    if (checkCrl && !list->appliesTo(*user, *certs.front(), crlLapseSeconds)) {
        v4proto::logger()->error("validateCustomX509 CRL is not the issuer's or not current");
        return GeneralFailure;
    }
    if (checkCrl && !list->check(user)) {
        v4proto::logger()->error("validateCustomX509 UserCertificateRevoke");
        return UserCertificateRevoke;
    }
    return Success;
}

int validateCustomX509WithCRLChain(const std::vector<char> &certificate, const std::vector<char> &bundleBytes,
                                   const std::vector<std::vector<char>> &crls, bool checkCrl)
{
    return validateCustomX509WithCRLChain(certificate, bundleBytes, crls, checkCrl, 0);
}

namespace {

// validateCustomX509WithCRLChain once both are decoded.
int validateUserOnBundle(const std::shared_ptr<x509Cert> &user, p7b &bundle, const std::vector<std::vector<char>> &crls,
                         bool checkCrl, int64_t crlLapseSeconds);

} // namespace

int validateCustomX509WithCRLChain(const std::vector<char> &certificate, const std::vector<char> &bundleBytes,
                                   const std::vector<std::vector<char>> &crls, bool checkCrl, int64_t crlLapseSeconds)
{
    auto user = std::make_shared<x509Cert>();
    // The user certificate is decoded before the bundle, so when both are unreadable the answer is
    // GeneralFailure and not NoRootCert.
    if (!loadCertificate(*user, certificate)) {
        v4proto::logger()->error("validateCustomX509WithCRLChain user certificate wrong format");
        return GeneralFailure;
    }
    p7b bundle;
    if (!loadBundle(bundle, bundleBytes)) {
        v4proto::logger()->error("validateCustomX509WithCRLChain failed to load p7b");
        return NoRootCert;
    }
    return validateUserOnBundle(user, bundle, crls, checkCrl, crlLapseSeconds);
}

// Takes a bundle that is already decoded, which spares a caller with several certificates from
// decoding it for each.
int validateCustomX509WithCRLChain(const std::vector<char> &certificate, p7b &bundle,
                                   const std::vector<std::vector<char>> &crls, bool checkCrl, int64_t crlLapseSeconds)
{
    auto user = std::make_shared<x509Cert>();
    if (!loadCertificate(*user, certificate)) {
        v4proto::logger()->error("validateCustomX509WithCRLChain user certificate wrong format");
        return GeneralFailure;
    }
    return validateUserOnBundle(user, bundle, crls, checkCrl, crlLapseSeconds);
}

namespace {

// Faults of the user certificate and its path of issuers are settled before checkBundle runs, so
// an expired user certificate is reported ahead of an expired CA.
int validateUserOnBundle(const std::shared_ptr<x509Cert> &user, p7b &bundle, const std::vector<std::vector<char>> &crls,
                         bool checkCrl, int64_t crlLapseSeconds)
{
    if (!user->checkValidNotBefore()) {
        v4proto::logger()->error("validateCustomX509WithCRLChain UserCertificateNotActive");
        return UserCertificateNotActive;
    }
    if (!user->checkValidNotAfter()) {
        v4proto::logger()->error("validateCustomX509WithCRLChain UserCertificateTimeExpired");
        return UserCertificateTimeExpired;
    }
    auto &certs = bundle.getCerts();
    if (certs.empty()) {
        v4proto::logger()->error("validateCustomX509WithCRLChain p7b is empty");
        return NoRootCert;
    }
    if (!user->validateOn(*certs.front())) {
        v4proto::logger()->error("validateCustomX509WithCRLChain NoRootCert");
        return NoRootCert;
    }
    if (detail::hasUnknownCriticalExtension(*user)) {
        v4proto::logger()->error("validateCustomX509WithCRLChain unsupported critical extension");
        return GeneralFailure;
    }
    const PathFault fault = pathFault(certs);
    if (fault.code != Success) {
        v4proto::logger()->error("validateCustomX509WithCRLChain path: {}", fault.why);
        return fault.code;
    }
    ParsedCrls lists(crls);
    // Without lists there is no element 0 to read. The request for a check is not lost:
    // checkBundle then finds zero lists for a non-empty bundle and returns RootCertificateRevoke.
    if (checkCrl && !crls.empty()) {
        // The first CRL is the one the first bundle certificate published.
        crl &first = lists.at(0);
        // The order matters: a list is asked about the certificate only once it has decoded and is
        // known to apply. All three failures share one code here, whereas validateCustomX509 tells
        // them apart.
        if (!first.isValid() || !first.appliesTo(*user, *certs.front(), crlLapseSeconds) || !first.check(user)) {
            v4proto::logger()->error("validateCustomX509WithCRLChain UserCertificateRevoke");
            return UserCertificateRevoke;
        }
    }
    // The same ParsedCrls goes on, so the first list is not decoded a second time.
    return checkBundle(bundle, lists, checkCrl, crlLapseSeconds);
}

} // namespace

} // namespace crypto
