#include "models/CrlCheck.h"

#include "certs/certificate_viewer.h"
#include "log/log.h"

#include <crypto/crl.h>
#include <crypto/p7b.h>
#include <crypto/x509cert.h>

#include <exception>

namespace crlcheck {

namespace {

constexpr int kRevoked = -1030;
constexpr int kNoCrl = -1210;
constexpr int kUnreadable = -22;

std::vector<char> chars(const SecContainer &bytes)
{
    return std::vector<char>(bytes.begin(), bytes.end());
}

// The certificate of stored bytes: DER or PEM, else the first of a bundle.
std::shared_ptr<crypto::x509Cert> readStored(const SecContainer &stored)
{
    const std::vector<char> bytes = chars(stored);
    auto cert = std::make_shared<crypto::x509Cert>();
    if (cert->load(bytes))
        return cert;
    crypto::p7b bundle;
    if (!bundle.load(bytes) || bundle.getCerts().empty())
        return nullptr;
    return bundle.getCerts().front();
}

// The CAs of the chain that validates the stored certificate, root last;
// false when the chain is not a bundle.
bool readChain(UserInterface::CertProcessor &processor, const SecContainer &stored,
               std::list<std::shared_ptr<crypto::x509Cert>> &out)
{
    const std::shared_ptr<crypto::p7b> bundle = processor.getRootBundleForCert(stored);
    if (!bundle)
        return false;
    out = bundle->getCerts();
    return true;
}

// The position of the newest CRL by lastUpdate (the first of equal ones);
// -1 when none is newer than the epoch.
template <class Bytes>
int latestIndex(const std::vector<Bytes> &crls)
{
    int64_t best = 0;
    int chosen = -1;
    for (size_t i = 0; i < crls.size(); ++i) {
        const UserInterface::CertProps props = UserInterface::CertProcessor::parseCrl(crls[i]);
        if (props.notBefore > best) {
            best = props.notBefore;
            chosen = static_cast<int>(i);
        }
    }
    return chosen;
}

// The newest of the issuer's current CRLs (latestCrl's choice) when the
// certificate names distribution points and is not its own issuer, empty
// without one; `applies` false when there is nothing to check.
SecContainer issuerCrl(UserInterface::CertProcessor &processor, crypto::x509Cert &cert, bool &applies)
{
    applies = false;
    if (cert.isSelfSigned())
        return {};
    CertificateViewer viewer(cert.getDer());
    if (viewer.getCrlDistributionPoints().empty())
        return {};
    crypto::Description subject, issuer;
    cert.info(subject, issuer);
    applies = true;
    const std::vector<char> newest = processor.newestCrlWithIssuer(UserInterface::VrtDn(issuer), true);
    const auto *p = reinterpret_cast<const unsigned char *>(newest.data());
    return SecContainer(p, p + newest.size());
}

template <class Check>
int checkChain(UserInterface::CertProcessor &processor, const SecContainer &stored, const char *name,
               const char *chainFailure, int unreadable, Check check)
{
    try {
        const std::shared_ptr<crypto::x509Cert> cert = readStored(stored);
        if (!cert) {
            vrt::log::debug("%s: Failed to load cert") % name;
            return unreadable;
        }
        if (const int code = check(cert))
            return code;
        std::list<std::shared_ptr<crypto::x509Cert>> chain;
        if (!readChain(processor, stored, chain)) {
            vrt::log::debug(chainFailure) % name;
            return unreadable;
        }
        for (const auto &ca : chain)
            if (ca)
                if (const int code = check(ca))
                    return code;
        return 0;
    } catch (const std::exception &e) {
        vrt::log::debug("%s: %s") % name % e.what();
        return unreadable;
    } catch (...) {
        vrt::log::debug("%s: check failed") % name;
        return unreadable;
    }
}

} // namespace

SecContainer latestCrl(const std::vector<SecContainer> &crls)
{
    const int at = latestIndex(crls);
    return at < 0 ? SecContainer() : crls[at];
}

int crlStatusForCert(UserInterface::CertProcessor &processor, crypto::x509Cert &cert)
{
    bool applies = false;
    const SecContainer chosen = issuerCrl(processor, cert, applies);
    if (!applies)
        return 0;
    // No CRL, or none newer than the epoch: the status of none.
    if (chosen.empty())
        return kNoCrl;
    return processor.getCrlStatus(chosen);
}

int revocationStatusForCert(UserInterface::CertProcessor &processor, const std::shared_ptr<crypto::x509Cert> &cert)
{
    bool applies = false;
    const SecContainer chosen = issuerCrl(processor, *cert, applies);
    if (!applies)
        return 0;
    const int status = processor.getCrlStatus(chosen);
    if (status != 0)
        return status;
    try {
        crypto::crl list(reinterpret_cast<const char *>(chosen.data()), chosen.size());
        return list.check(cert) ? 0 : kRevoked;
    } catch (const std::exception &e) {
        // A certificate the CRL code cannot convert was not checked: that
        // must not read as "not revoked".
        vrt::log::debug("%s: %s") % "revocationStatusForCert" % e.what();
        return kUnreadable;
    }
}

int verifyCrlStatus(UserInterface::CertProcessor &processor, const SecContainer &stored)
{
    return checkChain(processor, stored, "verifyCrlStatus", "%s: Failed to load cert chain", kNoCrl,
                      [&](const std::shared_ptr<crypto::x509Cert> &cert) { return crlStatusForCert(processor, *cert); });
}

int verifyCert_crl_check_fix(UserInterface::CertProcessor &processor, const SecContainer &stored)
{
    return checkChain(processor, stored, "verifyCert_crl_check_fix", "%s: Failed to load ca chain", kUnreadable,
                      [&](const std::shared_ptr<crypto::x509Cert> &cert) {
                          return revocationStatusForCert(processor, cert);
                      });
}

} // namespace crlcheck
