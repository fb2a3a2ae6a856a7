/*
 * Decides whether a server's certificate is accepted: a normal return accepts it, an exception
 * refuses it. Both `verify` overloads first reject an end certificate the user has declined, then
 * settle a lone self-signed one by looking it up in the storages. Outside simple mode, other
 * certificates get a chain built from the storages, an OpenSSL check of it, optional CRL checks
 * and last the identity check against the host or the installed pin. Whatever passes is then
 * installed. The declined set is shared by the whole process, while host, pin and CRL settings
 * belong to the instance and must be set before `verify`.
 */
#include "CryptoUtils/TlsCertificateVerification.h"

#include "CryptoUtils/CertificateChainVerificationCommon.h"
#include "CryptoUtils/CertificateLoader.h"
#include "CryptoUtils/CertificateUtils.h"
#include "CryptoUtils/CrlContext.h"
#include "Utils/Log.h"
#include "Utils/String.h"

#include <arpa/inet.h>
#include <libintl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <set>

namespace crypto_utils {

namespace {

const char *tr(const char *text)
{
    return dgettext("vrt", text);
}

constexpr char kNoVerifySuffix[] = "-noverify";

// The key is the whole DER encoding, so two certificates are equal only byte for byte; a renewed
// one with the same subject is a different key. DER may hold zero bytes, hence the construction
// from a range.
std::string derKey(const Certificate &certificate)
{
    const auto &der = certificate.getDer();
    return std::string(der.begin(), der.end());
}

// Built on first use. The language guards only that initialisation: insert, lookup and clear take
// no lock, so callers must not overlap them.
std::set<std::string> &declinedCertificates()
{
    static std::set<std::string> declined;
    return declined;
}

bool isDeclined(const Certificate &certificate)
{
    return declinedCertificates().count(derKey(certificate)) != 0;
}

// Throws the type derived from the one `fail` throws, so a handler that tells them apart must
// catch this one first.
[[noreturn]] void refuse(const char *function, unsigned line, const std::string &text)
{
    throw CertificateVerificationError(__FILE_NAME__, function, line, text);
}

[[noreturn]] void fail(const char *function, unsigned line, const std::string &text)
{
    throw utils::LogException<std::runtime_error>(__FILE_NAME__, function, line, text);
}

// Whether the certificate names `host`: its DNS names (or subject common name
// when it has none) for a name, its IP addresses for an address literal.
bool matchesHost(const Certificate &certificate, const std::string &host)
{
    // Without a host nothing can match, so a connection whose host was never set is refused rather
    // than accepted.
    if (host.empty())
        return false;
    const verification::X509Handle x509 = verification::makeX509Handle(certificate.getX509());
    if (!x509)
        return false;
    // An IPv6 literal may come in brackets: "[::1]" becomes "::1", which `inet_pton` can parse.
    std::string name = host;
    if (name.size() > 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    // Sixteen bytes hold either address family. The parsed bytes are not used; the call only tells
    // an address from a name.
    unsigned char address[16];
    if (inet_pton(AF_INET, name.c_str(), address) == 1 || inet_pton(AF_INET6, name.c_str(), address) == 1)
        return X509_check_ip_asc(x509.get(), name.c_str(), 0) == 1;
    // The flag lets "*.example.com" match but not "w*.example.com". OpenSSL returns negative
    // values on errors, so comparing with 1 counts these as no match.
    return X509_check_host(x509.get(), name.data(), name.size(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1;
}

} // namespace

TlsCertificateVerification::TlsCertificateVerification(std::shared_ptr<CertificateUtils> certificateUtils)
    : _certificateUtils(std::move(certificateUtils))
{
}

TlsCertificateVerification::~TlsCertificateVerification() = default;

void TlsCertificateVerification::setServerHost(const std::string &host, bool pinInstalled)
{
    _host = host;
    // Assigned anew on each call, so a pin does not carry over to the next host.
    _pinInstalled = pinInstalled || host.find(kNoVerifySuffix) != std::string::npos;
}

void TlsCertificateVerification::declineCertificate(const Certificate &certificate)
{
    declinedCertificates().insert(derKey(certificate));
}

void TlsCertificateVerification::clearDeclinedCertificates()
{
    declinedCertificates().clear();
}

void TlsCertificateVerification::verify(const ReceivedChain &chain)
{
    // An end certificate is what every later step looks at.
    if (!chain.end.hasCertificate())
        fail("validateReceivedChain", __LINE__, tr("Certificate chain is empty"));
    validateEndCertificate(chain.end);
    // Only a self-signed certificate that came alone takes this path; one sent with others goes
    // through the chain check.
    if (!chain.root.hasCertificate() && chain.intermediates.empty() && chain.end.isSelfSigned()) {
        acceptSelfSigned(chain.end);
        return;
    }
    if (!_simpleMode)
        verifyChainOf(chain.end, true);
    askUserToInstallServerCert(chain.end);
}

void TlsCertificateVerification::verify(const Certificate &certificate)
{
    if (!certificate.hasCertificate())
        fail("verify", __LINE__, tr("Certificate chain is empty"));
    validateEndCertificate(certificate);
    if (certificate.isSelfSigned()) {
        acceptSelfSigned(certificate);
        return;
    }
    if (!_simpleMode)
        verifyChainOf(certificate, false);
    askUserToInstallServerCert(certificate);
}

void TlsCertificateVerification::validateEndCertificate(const Certificate &end) const
{
    if (isDeclined(end))
        refuse(__func__, __LINE__,
               utils::Format(tr("Received certificate that was declined by user before: %s"), end.getSubjectName()));
}

void TlsCertificateVerification::acceptSelfSigned(const Certificate &certificate) const
{
    VRTTLS_LOG(info, "%s") % utils::Format(tr("Received self-signed server certificate %s\nSerial number: %s"),
                                           certificate.getSubjectName(), certificate.getSerialNumber());
    // Nothing vouches for a self-signed certificate but its having been
    // placed in the service's storages on purpose.
    if (!_certificateUtils->isServerCertificateInstalled(certificate) && !CertificateUtils::isInStorage("ROOT", certificate))
        refuse("verifySelfSignedCert", __LINE__, tr("User refused to use self signed certificate"));
}

// `chainOverload` only selects the exception for a missing root: a refusal for a handshake, a
// plain failure for a single certificate.
void TlsCertificateVerification::verifyChainOf(const Certificate &end, bool chainOverload)
{
    const auto chain = verification::buildChain(end);
    if (!chain->root().hasCertificate()) {
        const std::string text = utils::Format(tr("Failed to build chain for certificate \"%s\" (serial number: %s)"),
                                               end.getSubjectName(), end.getSerialNumber());
        if (chainOverload)
            refuse(__func__, __LINE__, text);
        fail(__func__, __LINE__, text);
    }

    // The root is the only trust anchor. Intermediates go in as untrusted, so each must itself be
    // verified up to that root.
    verification::X509Stack trusted;
    trusted.add(verification::makeX509Handle(chain->root().getX509()));
    verification::X509Stack untrusted;
    for (size_t i = 0; i < chain->size(); ++i)
        untrusted.add(verification::makeX509Handle(chain->intermediate(i).getX509()));
    const auto loader = verification::makeAsn1Loader(end.getDer());
    const int code = verification::CertificateChainVerificationCommon(trusted, untrusted).verify(*loader);
    // Zero is X509_V_OK. The log gets the OpenSSL reason with its code in hex (10, expired, prints
    // as "a"), the user only a general text.
    if (code != 0) {
        vrt::log::error("Server certificate \"%s\" verification failed: %s (%x)") % end.getSubjectName() %
            X509_verify_cert_error_string(code) % static_cast<unsigned>(code);
        refuse("verifyChain", __LINE__, tr("Server certificate verification failed"));
    }
    if (_crlParams.checkAgainstCrl) {
        // Each certificate's CRLs must be signed by the next one up the
        // chain built here.
        const size_t count = chain->size();
        // With two intermediates, the end certificate is checked against intermediate 0, that one
        // against intermediate 1, and the latter against the root. With none, the root is the end
        // certificate's issuer. The root's own revocation is not looked up.
        auto issuerAt = [&](size_t i) { return i < count ? chain->intermediate(i) : chain->root(); };
        verifyServerCertCrl(end, issuerAt(0));
        for (size_t i = 0; i < count; ++i)
            verifyServerCertCrl(chain->intermediate(i), issuerAt(i + 1));
    }
    verifyServerIdentity(end);
}

// Runs before the installation step; in the other order, a pinned certificate would find itself
// just installed and always pass.
void TlsCertificateVerification::verifyServerIdentity(const Certificate &end) const
{
    if (_pinInstalled) {
        if (_certificateUtils->isServerCertificateInstalled(end))
            return;
        vrt::log::error("Server certificate \"%s\" is not the one installed for \"%s\"") % end.getSubjectName() %
            _host;
    } else {
        if (matchesHost(end, _host))
            return;
        vrt::log::error("Server certificate \"%s\" does not name the host \"%s\"") % end.getSubjectName() % _host;
    }
    refuse(__func__, __LINE__, tr("Server certificate verification failed"));
}

void TlsCertificateVerification::verifyServerCertCrl(const Certificate &certificate, const Certificate &issuer) const
{
    // A negative setting counts as no tolerance; converted directly, -1 would become 4294967295
    // days.
    const uint32_t days = _crlParams.allowedExpirationDays > 0 ? _crlParams.allowedExpirationDays : 0;
    const auto crls = _certificateUtils->getCrlsForCertificate(certificate, issuer, days);
    // Having no usable CRL is a refusal, not a skipped check.
    if (crls.empty())
        refuse(__func__, __LINE__, tr("Server certificate CRL is not loaded or has been expired"));
    if (_certificateUtils->isCertificateRevoked(certificate, crls))
        refuse(__func__, __LINE__,
               utils::Format(tr("Server certificate \"%s\" has been revoked (serial number: %s)"),
                             certificate.getSubjectName(), certificate.getSerialNumber()));
}

// Asks nobody: it installs the certificate unless it is already there. Success is judged by
// looking it up again afterwards, and a certificate still absent raises an error only when
// `_validateCertificate` is set; otherwise the result is just false.
bool TlsCertificateVerification::askUserToInstallServerCert(const Certificate &certificate)
{
    if (_certificateUtils->isServerCertificateInstalled(certificate))
        return true;
    const std::string issuer =
        _simpleMode ? certificate.getIssuerName() : _certificateUtils->getIssuerInfo(certificate).first;
    VRTTLS_LOG(info, "Server certificate \"%s\" has been received (serial number: %s, valid until: %s, issuer: %s)") %
        certificate.getSubjectName() % certificate.getSerialNumber() % certificate.getExpirationDate() % issuer;
    _certificateUtils->addServerCertToStorage(certificate);
    const bool installed = _certificateUtils->isServerCertificateInstalled(certificate);
    if (_validateCertificate && !installed)
        fail("installServerCertificate", __LINE__, tr("Server certificate fingerprint verification failed"));
    return installed;
}

} // namespace crypto_utils
