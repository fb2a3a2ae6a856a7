// The clients' certificate checks: validity and chain through the
// certificate processor, the CRLs of the user's CRL store for a server
// certificate and each CA above it, and the expiry notice ahead of a
// certificate's end.
#include "VrtVpnClient.h"

#include "NoticeText.h"
#include "Notifications.h"

#include "certs/cert_processor.h"
#include "certs/certificate_viewer.h"
#include "certs/vrt_dn.h"
#include "log/log.h"
#include "messages/catalogue.h"
#include "messages/error_codes.h"

#include <crypto/crl.h>
#include <crypto/p7b.h>
#include <crypto/x509cert.h>

#include <cstdlib>
#include <memory>

namespace {

constexpr int kInvalidParameters = -22;
constexpr int kServerExpired = -1013;
constexpr int kServerChainBroken = -1014;
constexpr int kServerRevoked = -1015;
constexpr int kServerInvalid = -1017;
constexpr int kUserExpired = -1023;
constexpr int kCaNotFound = -1024;
constexpr int kRevoked = -1025;
constexpr int kCheckFailed = -1026;
constexpr int kOnIssuersCrl = -1030;
constexpr int kCrlNotFound = -1210;
constexpr int kCrlInvalid = -1213;
constexpr int kRootExpired = -1220;
constexpr int kRootRevoked = -1222;

std::vector<char> charsOf(const SecContainer &bytes) { return std::vector<char>(bytes.begin(), bytes.end()); }

void logMarkedError(int code)
{
    vrt::log::error("%s").facility(vrt::log::kFacilityMarked) % vrt::messages::titled_error_string(code);
}

const char *kindName(int kind)
{
    switch (kind) {
    case CertKindServer:
        return vrt::messages::server_certificate();
    case CertKindRoot:
        return vrt::messages::root_certificate();
    default:
        return vrt::messages::user_certificate();
    }
}

int expiredCode(int kind)
{
    switch (kind) {
    case CertKindServer:
        return kServerExpired;
    case CertKindRoot:
        return kRootExpired;
    default:
        return kUserExpired;
    }
}

} // namespace

int32_t VrtVpnClient::checkCertificate(const SecContainer &certificate, int kind)
{
    UserInterface::CertProcessor processor;
    processor.ctx = PContext(static_cast<Context &>(m_params));
    processor.certType = static_cast<CertStorage::CertType>(kind);
    const GeneralSettingsData &settings = m_params.generalSettings;
    const bool withCrls = settings.cert_check_against_crl;
    int r = processor.Verify4(certificate, withCrls);

    bool expiry = r == 0;
    if (kind == CertKindServer && r == 0 && withCrls) {
        r = verifyCertWithCrls(processor, certificate);
        if (r == kOnIssuersCrl)
            return kServerRevoked;
        expiry = r == 0;
    } else if (kind == CertKindServer && r != 0) {
        switch (r) {
        case kUserExpired:
            r = kServerExpired;
            break;
        case kCaNotFound:
            return kServerChainBroken;
        case kRevoked:
            return kServerRevoked;
        case kCheckFailed:
            return kServerInvalid;
        default:
            break;
        }
    }

    if (expiry) {
        const int seconds = UserInterface::CertProcessor::getCertRemainingSeconds(certificate);
        if (seconds < 0) {
            const int code = expiredCode(kind);
            logMarkedError(code);
            return code;
        }
        const int days = seconds / 86400;
        const std::string text = vrtd::pluralNotice("%s will expire in %d day", "%s will expire in %d days",
                                                    static_cast<unsigned long>(days), kindName(kind), days);
        if (settings.cert_warning_expiration_days < static_cast<uint32_t>(days)) {
            vrt::log::info("%s") % text;
        } else {
            vrt::log::info("%s").facility(vrt::log::kFacilityMarked) % text;
            vrtd::notify_connection_info(text);
        }
        return 0;
    }
    if (r == kServerExpired || r == kUserExpired || r == kRootExpired)
        logMarkedError(r);
    return r;
}

int32_t VrtVpnClient::checkServerCertificate(const SecContainer &certificate)
{
    return std::abs(checkCertificate(certificate, CertKindServer));
}

int32_t VrtVpnClient::checkUserCertificate()
{
    const SecContainer copy = m_profile ? m_profile->certificate : SecContainer();
    return checkCertificate(copy, CertKindUser);
}

int32_t VrtVpnClient::verifyCertWithCrls(UserInterface::CertProcessor &processor, const SecContainer &certificate)
{
    const std::vector<char> der = charsOf(certificate);
    crypto::x509Cert cert;
    if (!cert.load(der)) {
        vrt::log::debug("verifyCert_crl_check_fix: Failed to load cert");
        return kInvalidParameters;
    }
    const std::vector<char> chain = processor.getRootForCert(der);
    crypto::p7b bundle;
    if (chain.empty() || !bundle.load(chain)) {
        vrt::log::debug("verifyCert_crl_check_fix: Failed to load ca chain");
        return kInvalidParameters;
    }
    crypto::Description subject, issuer;
    cert.info(subject, issuer);
    const int result = verifyCertCrl(processor, cert);
    vrt::log::debug("verifyCert_crl_check_fix: Cert \"%s\", status: %d (issuer: %s)") % subject.commonName % result %
        issuer.commonName;
    if (result != 0)
        return result;
    for (const auto &ca : bundle.getCerts()) {
        ca->info(subject, issuer);
        if (ca->isSelfSigned()) {
            vrt::log::debug("verifyCert_crl_check_fix: Cert \"%s\", status: %d (issuer: %s, CA, self-signed)") %
                subject.commonName % 0 % issuer.commonName;
            return 0;
        }
        const int r = verifyCertCrl(processor, *ca);
        vrt::log::debug("verifyCert_crl_check_fix: Cert \"%s\", status: %d (issuer: %s, CA") % subject.commonName %
            r % issuer.commonName;
        if (r != 0)
            return r == kOnIssuersCrl ? kRootRevoked : r;
    }
    return 0;
}

int32_t VrtVpnClient::verifyCertCrl(UserInterface::CertProcessor &processor, crypto::x509Cert &certificate)
{
    const std::vector<char> der = certificate.getDer();
    CertificateViewer viewer(der);
    crypto::Description subject, issuer;
    certificate.info(subject, issuer);
    if (viewer.getCrlDistributionPoints().empty()) {
        vrt::log::debug("verifyCert_crl_check_fix: Cert \"%s\", CDP list is empty (issuer: %s)") %
            subject.commonName % issuer.commonName;
        return 0;
    }
    const UserInterface::VrtDn issuerName(issuer);
    const std::vector<SecContainer> crls =
        UserInterface::CertProcessor::getCrlsWithIssuer(processor.ctx, issuerName, true);
    if (crls.empty()) {
        vrt::log::debug("verifyCert_crl_check_fix: CRLs issued by \"%s\" not found") % issuer.commonName;
        return kCrlNotFound;
    }
    const SecContainer *chosen = nullptr;
    int64_t latest = 0;
    for (const SecContainer &crl : crls) {
        const int64_t lastUpdate = UserInterface::CertProcessor::parseCrl(crl).notBefore;
        if (lastUpdate > latest) {
            latest = lastUpdate;
            chosen = &crl;
        }
    }
    if (!chosen)
        return kCrlNotFound;
    if (const int status = processor.getCrlStatus(*chosen))
        return status;
    crypto::crl list(reinterpret_cast<const char *>(chosen->data()), chosen->size());
    if (!list.isValid())
        return kCrlInvalid;
    return list.check(der.data(), der.size()) ? 0 : kOnIssuersCrl;
}
