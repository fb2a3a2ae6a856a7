// Certificates as short console blocks, and the colour of a verdict.
#include "certs/cert_processor.h"
#include "certs/cert_processor_internal.h"
#include "log/log.h"
#include "messages/catalogue.h"
#include "messages/formatted.h"

#include <auth/cert.h>
#include <crypto/x509cert.h>

#include <libintl.h>

#include <sstream>

namespace UserInterface {

namespace {

// Looks the text up in the core's own message domain, so the result does not depend on the domain
// the program set as its default; a text without a translation comes back unchanged.
const char *tr(const char *text) { return dgettext(vrt::messages::kTextDomain, text); }

} // namespace

// Bytes that do not parse give an empty string without even the prefix, so a caller can test the
// result for emptiness.
std::string CertProcessor::printCert(const std::string &prefix, const SecContainer &cert)
{
    Cert parsed(cert);
    if (parsed.state != PkiProperties::Parsed) {
        vrt::log::debug("Cert not parsed");
        return {};
    }
    const PkiProperties::Properties &p = parsed.properties();
    std::ostringstream out;
    out << prefix << "\n  " << tr("Common name") << ": " << p.subject.commonName << "\n  "
        << tr("Organization name") << ": " << p.subject.organization << "\n  "
        << vrt::messages::cert_valid_time(p.validFrom, p.validTo) << "\n  " << tr("Issuer Common name") << ": "
        << p.issuer.commonName << "\n";
    return out.str();
}

std::string CertProcessor::printCert4(const std::string &prefix, const SecContainer &cert)
{
    auto parsed = detail::loadCertificate(detail::toChars(cert));
    if (!parsed) {
        vrt::log::debug("Cert not parsed");
        return {};
    }
    // Filled only to prove that the names can be read; the printed ones come from the CertProps
    // below.
    crypto::Description subject, issuer;
    if (!parsed->info(subject, issuer)) {
        vrt::log::debug("Failed to get info from cert");
        return {};
    }
    const CertProps props(parsed);
    std::ostringstream out;
    // Unlike printCert, no indent is added before the two validity lines: any indent has to come
    // from the messages themselves.
    out << prefix << "\n  " << tr("Common name") << ": " << props.subject.commonName << "\n  "
        << tr("Organization name") << ": " << props.subject.organization << "\n"
        << vrt::messages::cert_valid_from(static_cast<time_t>(props.notBefore)) << "\n"
        << vrt::messages::cert_valid_to(static_cast<time_t>(props.notAfter)) << "\n  " << tr("Issuer Common name")
        << ": " << props.issuer.commonName << "\n";
    return out.str();
}

// The sequence only switches the colour on, so the caller must print a reset such as "\033[0m"
// after its text.
std::string CertProcessor::termColorByStatus(int status)
{
    switch (status) {
    case 0:
        return "\033[0;32m";
    case detail::kCertExpired:
    case detail::kNoRootChain:
    case detail::kCertRevoked:
    case detail::kKeyUsage:
    case detail::kInvalidCert:
        return "\033[0;31m";
    case detail::kStorageError:
        return "\033[0;35m";
    // Yellow: a code without a case of its own lands here, including any added later.
    default:
        return "\033[0;33m";
    }
}

} // namespace UserInterface
