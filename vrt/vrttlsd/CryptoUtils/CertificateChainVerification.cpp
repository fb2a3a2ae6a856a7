/*
 * Combines several checks of one certificate into a single state, cheapest knowledge first: the
 * certificate alone, then its chain through OpenSSL, then CRLs, then CA names. Each stage runs
 * while the state is still "valid", so the first failure is the one reported. The collaborators
 * are shared objects checked once in the constructor, which lets the later methods use them
 * without testing again.
 */
#include "CryptoUtils/CertificateChainVerification.h"

#include "CryptoUtils/CertificateChain.h"
#include "CryptoUtils/CertificateCrlVerification.h"
#include "CryptoUtils/CertificateDNVerification.h"
#include "CryptoUtils/CertificateLoader.h"
#include "CryptoUtils/CertificateVerification.h"
#include "Utils/Exceptions.h"
#include "Utils/Log.h"

namespace crypto_utils {

namespace {

// The caller passes its own line, since __LINE__ taken here would be the same for each missing
// part.
[[noreturn]] void missing(const char *what, unsigned line)
{
    throw utils::LogException<std::logic_error>(__FILE_NAME__, "CertificateChainVerification", line, what);
}

} // namespace

CertificateChainVerification::CertificateChainVerification(
    std::shared_ptr<ICertificateVerification> certificateVerification,
    std::shared_ptr<ICertificateChain> certificateChain, std::shared_ptr<ICertificateCrlVerification> crlVerification,
    std::shared_ptr<ICertificateDNVerification> dnVerification)
    : _certificateVerification(std::move(certificateVerification)), _certificateChain(std::move(certificateChain)),
      _crlVerification(std::move(crlVerification)), _dnVerification(std::move(dnVerification))
{
    VRTTLS_LOG(debug, "");
    // The checks read the members because the parameters have been moved from and are empty by
    // now.
    if (!_certificateVerification)
        missing("certificateVerification is null", __LINE__);
    if (!_certificateChain)
        missing("certificateChain is null", __LINE__);
    if (!_crlVerification)
        VRTTLS_LOG(debug, "CRL verification disabled");
    // Must follow the null check of the chain, which it dereferences; verify() relies on end()
    // being present.
    if (!_certificateChain->end())
        missing("certificateChain->end() is null", __LINE__);
}

CertState CertificateChainVerification::verify()
{
    VRTTLS_LOG(debug, "");
    CertState state = _certificateVerification->verify();
    if (state != "valid")
        return state;
    // Returning here also skips the CRL and CA name checks, not just the chain.
    if (_certificateChain->end()->isSelfSigned())
        return CertState("valid");
    state = verifyChain();
    if (state == "valid" && _crlVerification)
        state = verifyChainCrl();
    if (state == "valid" && _dnVerification)
        state = _dnVerification->verify();
    return state;
}

CertState CertificateChainVerification::verifyChain()
{
    VRTTLS_LOG(debug, "");
    // Has to come before trustedStack(), which needs a root to put in the stack.
    if (!_certificateChain->root())
        return CertState("no_root_certificate");
    const auto loader = _certificateChain->endCertificateLoader();
    // Both stacks are named locals so that they outlive the verification object that uses them.
    const auto trusted = _certificateChain->trustedStack();
    const auto untrusted = _certificateChain->untrustedStack();
    const int code = verification::CertificateChainVerificationCommon(trusted, untrusted).verify(*loader);
    if (code != 0)
        VRTTLS_LOG(info, "Certificate %s is invalid. OpenSSL error code: %u") %
            _certificateChain->end()->getSubjectName() % static_cast<unsigned>(code);
    return CertState(static_cast<int32_t>(code));
}

CertState CertificateChainVerification::verifyChainCrl()
{
    VRTTLS_LOG(debug, "");
    // Each certificate's CRLs must be signed by the next certificate up the
    // chain (an empty one signs nothing).
    const size_t count = _certificateChain->size();
    // With two intermediates, issuerAt(0) and issuerAt(1) give those two and issuerAt(2) gives the
    // root; without intermediates issuerAt(0) is already the root.
    auto issuerAt = [&](size_t i) {
        const auto issuer = i < count ? _certificateChain->intermediate(i) : _certificateChain->root();
        return issuer ? *issuer : Certificate();
    };
    // The end certificate's own CRL state is returned unchanged, so the caller sees the exact
    // reason.
    CertState state = _crlVerification->verify(*_certificateChain->end(), issuerAt(0));
    if (state != "valid")
        return state;
    for (size_t i = 0; i < count; ++i) {
        const auto intermediate = _certificateChain->intermediate(i);
        if (!intermediate)
            continue;
        const CertState intermediateState = _crlVerification->verify(*intermediate, issuerAt(i + 1));
        // An intermediate's exact state goes to the log alone, because the returned state
        // describes the end certificate.
        if (intermediateState != "valid") {
            VRTTLS_LOG(info, "%s") % certStateToErrorMessage(*intermediate, intermediateState);
            return CertState("untrusted");
        }
    }
    return state;
}

} // namespace crypto_utils
