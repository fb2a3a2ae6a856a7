/*
 * Turns chain-verification codes and free text into a fixed set of state names, and a state name
 * into a translated message. A numeric code is first mapped to a name and then takes the same
 * route as text: lower-cased, checked against the known names, and replaced by "unknown" when it
 * is not among them. The message lookup walks a table that pairs each name except "valid" with a
 * pattern and the certificate fields it needs. A new state therefore has to be added to both the
 * list of known names and the message table.
 */
#include "CryptoUtils/CertState.h"

#include "CryptoUtils/Certificate.h"
#include "Utils/Log.h"
#include "Utils/String.h"

#include <openssl/x509.h>

#include <libintl.h>

#include <array>
#include <cctype>
#include <utility>

namespace crypto_utils {

namespace {

// The algorithm check's own result codes, beside OpenSSL's.
constexpr int32_t kWrongAlgidCode = 286331153;  // 0x11111111
constexpr int32_t kMixedGostCode = 286331154;   // 0x11111112

std::string lowered(std::string text)
{
    // The cast to unsigned char matters: std::tolower is undefined for negative values other than
    // EOF, which a plain char above 0x7F can give.
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool isKnown(const std::string &name)
{
    // A name left out of this list can never be held by a CertState: checkedName would turn it
    // into "unknown", even when it comes from certStateToString.
    for (const std::string *known :
         {&CertState::kUnknown, &CertState::kValid, &CertState::kInvalidChain, &CertState::kNotStarted,
          &CertState::kExpired, &CertState::kWrongAlgid, &CertState::kMixedGost, &CertState::kNteBadAlgid,
          &CertState::kBadImport, &CertState::kNoRootCertificate, &CertState::kRevoked, &CertState::kUntrusted,
          &CertState::kCrlNeedUpdate, &CertState::kCrlNotDownloaded, &CertState::kNotInDnList})
        if (name == *known)
            return true;
    return false;
}

// A free function because it runs before the base class is constructed. "Expired" comes out as
// "expired"; "foo" is logged and comes out as "unknown".
std::string checkedName(const std::string &text)
{
    std::string name = lowered(text);
    if (isKnown(name))
        return name;
    vrt::log::error("%s:\t%s:\t%u:\tunknown value CertState: %s") % __FILE_NAME__ % "CertState" %
        static_cast<unsigned>(__LINE__) % name;
    return CertState::kUnknown;
}

// The placeholders a state's message fills, in order.
enum class Fields { Subject, SubjectSig, SubjectSigKey };

// Holds the address of the state's name, not a copy, so building the table does not depend on the
// strings being constructed already.
struct StateMessage {
    const std::string *state;
    const char *message;
    Fields fields;
};

// The message ids of the catalogue; the last one's "с" of "сertificate" is
// the Cyrillic letter (D1 81), as the catalogue has it.
const std::array<StateMessage, 14> kMessages = {{
    {&CertState::kUnknown, "Unexpected state of certificate chain verification. Subject: %s", Fields::Subject},
    {&CertState::kInvalidChain, "Certificate chain is not valid. Subject: %s", Fields::Subject},
    {&CertState::kExpired, "The certificate %s has expired", Fields::Subject},
    {&CertState::kNotStarted, "The certificate %s is not yet valid", Fields::Subject},
    {&CertState::kWrongAlgid,
     "Certificate %s contains unsupported encryption algorithm, Signature Algorithm: %s, SubjectPublicKeyInfo "
     "Algorithm: %s",
     Fields::SubjectSigKey},
    {&CertState::kMixedGost,
     "Signature and public key algorithms do not match: Subject: %s, Signature Algorithm: %s, "
     "SubjectPublicKeyInfo Algorithm: %s",
     Fields::SubjectSigKey},
    {&CertState::kNteBadAlgid,
     "Chain building for certificate %s returned NTE_BAD_ALGID error, Signature Algorithm: %s",
     Fields::SubjectSig},
    {&CertState::kBadImport, "The certificate %s was imported without using CSP", Fields::Subject},
    {&CertState::kNoRootCertificate, "Chain building error: root certificate not found for %s", Fields::Subject},
    {&CertState::kRevoked, "Certificate %s revoked", Fields::Subject},
    {&CertState::kUntrusted, "Certificate %s is untrusted. Intermediate certificate revoked", Fields::Subject},
    {&CertState::kCrlNeedUpdate, "Certificate %s requires CRL update", Fields::Subject},
    {&CertState::kCrlNotDownloaded, "Certificate %s requires CRL", Fields::Subject},
    {&CertState::kNotInDnList,
     "The server does not have root certificate that corresponds client \xD1\x81" "ertificate %s",
     Fields::Subject},
}};

} // namespace

CertState::CertState(const std::string &name) : utils::BaseEnumString(checkedName(name)) {}

CertState::CertState(int32_t code) : CertState(certStateToString(code)) {}

std::string certStateToString(int32_t code)
{
    // Only three OpenSSL results have a state here. Others, X509_V_ERR_CERT_REVOKED among them,
    // fall through to "invalid_chain" and not to a more specific name such as "revoked"; the log
    // line keeps the exact code.
    switch (code) {
    case X509_V_OK:
        return CertState::kValid;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return CertState::kNotStarted;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return CertState::kExpired;
    case kWrongAlgidCode:
        return CertState::kWrongAlgid;
    case kMixedGostCode:
        return CertState::kMixedGost;
    default:
        break;
    }
    vrt::log::error(std::string("%s:\t%s:\t%u:\t") +
                    dgettext("vrt", "Unexpected status of certificate chain verification: %s (%#010x)")) %
        __FILE_NAME__ % __func__ % static_cast<unsigned>(__LINE__) % X509_verify_cert_error_string(code) % code;
    return CertState::kInvalidChain;
}

std::string certStateToErrorMessage(const Certificate &certificate, const CertState &state)
{
    VRTTLS_LOG(debug, "certStateToErrorMessage: %s") % state.toString();
    // "valid" has no row in the table, so it leaves before the search.
    if (state == CertState::kValid)
        return {};
    for (const StateMessage &m : kMessages) {
        if (state != *m.state)
            continue;
        // The table keeps untranslated ids; the translation is looked up on each call, and
        // dgettext returns the id itself when the catalogue has no entry.
        const std::string pattern = dgettext("vrt", m.message);
        // The arguments must match the pattern's placeholders in number and order, in translations
        // too. "mixed_gost", for example, takes subject, signature OID and public key OID.
        switch (m.fields) {
        case Fields::Subject:
            return utils::Format(pattern, certificate.getSubjectName());
        case Fields::SubjectSig:
            return utils::Format(pattern, certificate.getSubjectName(), certificate.getSignatureAlgOID());
        case Fields::SubjectSigKey:
            return utils::Format(pattern, certificate.getSubjectName(), certificate.getSignatureAlgOID(),
                                 certificate.getPublicKeyAlgOID());
        }
    }
    // Reached when no row matches; the caller then gets the same empty text as for "valid".
    return {};
}

} // namespace crypto_utils
