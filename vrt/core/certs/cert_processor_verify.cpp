// Certificate verification: the newer tunnel protocol library's chain
// validation on root chains with the chosen CRLs, and the older library's
// checks on the raw root list.
#include "certs/cert_processor.h"
#include "certs/cert_processor_internal.h"

#include "log/log.h"
#include "settings/general_settings.h"

#include "crypto/custom_validation.h"
#include "crypto/p7b.h"
#include "crypto/x509cert.h"

#include "v3proto_library.h"

#include <cstdint>
#include <exception>
#include <memory>

namespace UserInterface {

using namespace detail;

namespace {

const char *boolText(bool b) { return b ? "true" : "false"; }

// Every chosen CRL must itself be current and issued by a stored CA.
int statusOfCrls(CertProcessor &p, const std::vector<std::vector<char>> &crls, CaStorageReading &cas)
{
    if (crls.empty())
        return kCrlNotFound;
    for (const auto &crl : crls) {
        const int status = crlStatus(p, crl, cas);
        if (status != 0)
            return status;
    }
    return 0;
}

// How long after its nextUpdate a CRL still decides in the chain
// validation: the configured grace whenever the look-up (current CRLs only)
// or the status check (useCrlGrace) applies it. The validation then judges
// revocation with every CRL the look-up chose, and whether a lapsed CRL is
// good enough is left to the status check, which refuses it (-1212) unless
// useCrlGrace allows it.
int64_t validationGrace(CertProcessor &p, bool onlyCurrentCrls)
{
    if (!p.useCrlGrace && !onlyCurrentCrls)
        return 0;
    if (!p.settings) {
        p.settings = std::make_shared<GeneralSettings>();
        p.settings->loadConfig();
    }
    return graceSeconds(p.settings->data.crl_allowed_expiration_days);
}

} // namespace

int CertProcessor::cryptoErrorCode(int error)
{
    static const int table[] = {
        0,             // valid
        kInvalidCert,  // certificate, bundle or CRL not loadable; no self-signed CA
        kCertExpired,  // certificate expired
        kCaExpired,    // a CA certificate expired
        kCertExpired,  // certificate not yet valid
        kCaExpired,    // a CA certificate not yet valid
        kInvalidCert,  //
        kCaInvalid,    //
        kCheckFailed,  //
        kCheckFailed,  //
        kNoRootChain,  // no usable root chain
        kCertRevoked,  // certificate revoked
        kCaRevoked,    // a CA certificate revoked, or its CRL missing
    };
    if (error < 0 || static_cast<size_t>(error) >= sizeof table / sizeof table[0])
        return kCheckFailed;
    return table[error];
}

int CertProcessor::verifyCertResultCode(int result)
{
    switch (result) {
    case V3Proto::VerifyCertValid:
        return 0;
    case V3Proto::VerifyCertNoRoot:
        return kCheckFailed;
    case V3Proto::VerifyCertExpired:
        return kCertExpired;
    case V3Proto::VerifyCertRevoked:
        return kCertRevoked;
    case V3Proto::VerifyCertKeyUsage:
        return kKeyUsage;
    case V3Proto::VerifyCertCaNotFound:
        return kNoRootChain;
    case V3Proto::VerifyCertInvalid:
        return kInvalidCert;
    default:
        return kCheckFailed;
    }
}

int CertProcessor::extendedVerify(const SecContainer &bytes, bool checkCrl, bool onlyCurrentCrls)
{
    static const char fn[] = "extendedVerify";
    // The CRL look-up and the CRL status checks read the CA storage once
    // between them; a root list filled here is that reading.
    CaStorageReading cas(ctx, stores.get());
    if (stores) {
        roots = stores->cas;
    } else if (roots.empty()) {
        const int filled = fillRootList();
        if (filled < 0)
            return filled;
        cas.adopt(roots);
    }
    if (certType == CertStorage::CT_CRL)
        return crlStatus(*this, toChars(bytes), cas);

    const std::vector<char> raw = toChars(bytes);
    crypto::Description subject, issuer;
    std::vector<std::vector<char>> crls;
    bool found = false;

    if (certType == CertStorage::CT_CA) {
        bool selfSigned = false;
        if (auto bundle = loadBundle(raw); bundle && !bundle->getCerts().empty()) {
            const auto &first = bundle->getCerts().front();
            selfSigned = first->isSelfSigned();
            first->info(subject, issuer);
        }
        const SecContainer full = getFullChainP7bForShortP7b(bytes);
        if (full.empty())
            return kInvalidCert;
        const bool doCrl = checkCrl && !selfSigned;
        if (doCrl) {
            if (fillCrlList(full, crls, onlyCurrentCrls, cas) != 0)
                return kCrlNotFound;
            found = !crls.empty();
        }
        const int e = crypto::validateCustomP7B(toChars(full), crls, doCrl && found,
                                                validationGrace(*this, onlyCurrentCrls));
        if (selfSigned)
            vrt::log::debug("%s: Cert subect: \"%s\", status: %d (issuer: %s, self-signed)") % fn %
                subject.commonName % e % issuer.commonName;
        else
            vrt::log::debug("%s: Cert subect: \"%s\", status: %d (issuer: %s, CRL check: %s, CRL found: %s)") % fn %
                subject.commonName % e % issuer.commonName % boolText(checkCrl) % boolText(found);
        if (e != 0)
            return cryptoErrorCode(e);
        if (!doCrl)
            return 0;
        return statusOfCrls(*this, crls, cas);
    }

    if (auto cert = loadCertificate(raw))
        cert->info(subject, issuer);
    const SecContainer root = getRootForCert(bytes);
    if (root.empty())
        return kNoRootChain;
    if (checkCrl) {
        if (fillCrlList(root, crls, onlyCurrentCrls, cas) != 0)
            return kCrlNotFound;
        found = !crls.empty();
    }
    const int64_t grace = validationGrace(*this, onlyCurrentCrls);
    // Under the caller's reading every row's chain is decoded once.
    const std::shared_ptr<crypto::p7b> decoded = cas.reading() ? loadChainBundle(cas.reading(), toChars(root)) : nullptr;
    const int e = decoded ? crypto::validateCustomX509WithCRLChain(raw, *decoded, crls, checkCrl && found, grace)
                          : crypto::validateCustomX509WithCRLChain(raw, toChars(root), crls, checkCrl && found, grace);
    vrt::log::debug("%s: Cert subject: \"%s\", status: %d (issuer: %s, CRL check: %s, CRL found: %s)") % fn %
        subject.commonName % e % issuer.commonName % boolText(checkCrl) % boolText(found);
    if (e != 0)
        return cryptoErrorCode(e);
    if (!checkCrl)
        return 0;
    return statusOfCrls(*this, crls, cas);
}

int CertProcessor::Verify4(const SecContainer &bytes, bool checkCrl) { return extendedVerify(bytes, checkCrl, true); }

int CertProcessor::Verify(int index, bool checkCrl)
{
    StorageHandle storage = openStorage(ctx, certType);
    return Verify(storage.get(), index, checkCrl);
}

int CertProcessor::Verify(int index)
{
    StorageHandle storage = openStorage(ctx, certType);
    return Verify(storage.get(), index);
}

int CertProcessor::Verify(CertStorage *storage, int index, bool checkCrl)
{
    SecContainer bytes;
    if (!storage) {
        vrt::log::debug("cant open storage for verifying");
        return kStorageError;
    }
    if (storage->getContainer(bytes, index) < 0) {
        vrt::log::debug("cant get container %d") % index;
        return kStorageError;
    }
    return Verify4(bytes, checkCrl);
}

bool CertProcessor::checksAgainstCrl()
{
    if (!settings) {
        settings = std::make_shared<GeneralSettings>();
        settings->loadConfig();
    }
    return settings->data.cert_check_against_crl;
}

int CertProcessor::Verify(CertStorage *storage, int index)
{
    return Verify(storage, index, checksAgainstCrl());
}

int CertProcessor::Verify(const SecContainer &bytes)
{
    try {
        const std::string text = convertBytes<std::string>(bytes);
        if (roots.empty()) {
            const int filled = fillRootList();
            if (filled < 0)
                return filled;
        }
        int r = certType == CertStorage::CT_CA ? V3Proto::verifyPkcs7CaCert(text, "")
                                               : V3Proto::verifyUserCertOnRootCert(text, roots);
        if (r == V3Proto::VerifyCertValid) {
            const SecContainer root = getRootForCert(bytes);
            if (!root.empty()) {
                const SecContainer crl = getCrlForCurrentRoot(ctx, root, true);
                vrt::log::debug("CRL size for srv = %lu") % static_cast<unsigned long>(crl.size());
                if (!crl.empty() && checkCertAgainstCrl(bytes, crl) == kCrlCheckRevoked)
                    r = V3Proto::VerifyCertRevoked;
            }
        }
        vrt::log::debug("verify result %d") % r;
        return verifyCertResultCode(r);
    } catch (const std::exception &e) {
        vrt::log::error("%s") % e.what();
        return kCheckFailed;
    }
}

int CertProcessor::verifyBinaryChain(const std::vector<std::string> &chain)
{
    if (roots.empty()) {
        const int filled = fillRootList();
        if (filled < 0)
            return filled;
    }
    if (roots.empty())
        return kServerCertInvalid;
    for (const std::string &root : roots) {
        const int r = V3Proto::verifyBinaryChain(root, chain);
        vrt::log::debug("V3Proto::verifyServerChain result %d") % r;
        if (r == V3Proto::VerifyCertValid)
            return 0;
    }
    return kServerCertInvalid;
}

} // namespace UserInterface
