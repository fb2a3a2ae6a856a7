/*
 * Keeps certificates in four groups next to the known CRLs, and answers lookups from that memory.
 * rebuild() loads the CRLs, then the certificates from _sources, gives non-root entries the state
 * of their issuer's CRL and collects the distribution points. editAllCertStatuses() then verifies
 * the entries and fills in certState, and with _useCrl set it may correct crlState too. It
 * therefore has to follow each rebuild(), and setUseCrl() has to come before it to have an effect.
 */
#include "CryptoUtils/CertificateList.h"

#include "CryptoUtils/CertificateChainVerification.h"
#include "CryptoUtils/CertificateUtils.h"
#include "CryptoUtils/CrlParams.h"
#include "Utils/Exceptions.h"
#include "Utils/Log.h"
#include "messages/catalogue.h"

#include <libintl.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <exception>

namespace {

std::atomic<uint32_t> certificateEntryCounter{0};

// Both ends of the validity period are checked.
constexpr uint8_t kCheckBothValidityEnds = 3;

} // namespace

// Names and serial number are copied out once, so that lookups compare plain strings. The day
// count is taken against the clock at this moment and stays as it is until a rebuild() makes new
// entries.
CertificateList::CertificateEntry::CertificateEntry(const crypto_utils::Certificate &cert)
    : id(++certificateEntryCounter),
      subject(cert.getSubjectName()),
      serialNumber(cert.getSerialNumber()),
      issuer(cert.getIssuerName()),
      expirationDays(CertificateList::expirationDays(cert.validNotAfter(), std::time(nullptr))),
      certificate(cert)
{
}

// The certificate itself is left out; a reader can pass the id to certificateById() to get it, as
// long as no rebuild() has come between.
nlohmann::json CertificateList::CertificateEntry::toJson() const
{
    nlohmann::json value = nlohmann::json::object();
    value["id"] = id;
    value["subject"] = subject;
    value["serialNumber"] = serialNumber;
    value["issuer"] = issuer;
    value["certState"] = certState.toString();
    value["crlState"] = crypto_utils::crlStateToString(crlState);
    value["expirationDays"] = expirationDays;
    return value;
}

// The order of the tests matters: a CRL that has not started is reported as such even if it would
// also count as needing an update. The state is fixed here and not worked out again later.
CertificateList::CrlEntry::CrlEntry(const CrlContext &context)
    : issuer(context.getIssuerName()),
      crlState(context.isNotStarted()   ? crypto_utils::CRL_NOT_STARTED
               : context.isNeedUpdate() ? crypto_utils::CRL_NEED_UPDATE
                                        : crypto_utils::CRL_VALID),
      crl(context)
{
}

CertificateList::Sources CertificateList::Sources::storages()
{
    // The order must follow the members of Sources: server, user, root, ca. The functions are
    // stored and not called, so each rebuild() reads the storages afresh.
    return {crypto_utils::getServerCertificates, crypto_utils::getUserCertificates,
            crypto_utils::getRootCertificates, crypto_utils::getCACertificates};
}

CertificateList::CertificateList(std::shared_ptr<crypto_utils::CertificateUtils> utils, Sources sources)
    : _utils(std::move(utils)), _sources(std::move(sources))
{
}

int32_t CertificateList::expirationDays(int64_t notAfter, int64_t now)
{
    return static_cast<int32_t>(notAfter - now) / 86400;
}

crypto_utils::CrlState CertificateList::crlStateFor(const std::string &issuer) const
{
    // An issuer can have several CRLs, so the scan stops early only for a valid one and remembers
    // the other states. One CRL needing an update and one not started give CRL_NOT_STARTED; no CRL
    // of the issuer leaves both flags false and gives CRL_NOT_DOWNLOADED.
    bool notStarted = false, needUpdate = false;
    for (const auto &entry : _crls) {
        if (entry.issuer != issuer)
            continue;
        if (entry.crlState == crypto_utils::CRL_VALID)
            return crypto_utils::CRL_VALID;
        notStarted = notStarted || entry.crlState == crypto_utils::CRL_NOT_STARTED;
        needUpdate = needUpdate || entry.crlState == crypto_utils::CRL_NEED_UPDATE;
    }
    if (notStarted)
        return crypto_utils::CRL_NOT_STARTED;
    return needUpdate ? crypto_utils::CRL_NEED_UPDATE : crypto_utils::CRL_NOT_DOWNLOADED;
}

std::vector<CertificateList::CertificateEntry> &CertificateList::group(Group which)
{
    switch (which) {
    case Group::Server:
        return _serverCertificates;
    case Group::User:
        return _userCertificates;
    case Group::Root:
        return _rootCertificates;
    case Group::Ca:
    default:
        return _caCertificates;
    }
}

const std::vector<CertificateList::CertificateEntry> &CertificateList::entries(Group which) const
{
    // The cast lets the const accessor share the switch in group(), which changes nothing itself;
    // the result is const again.
    return const_cast<CertificateList *>(this)->group(which);
}

void CertificateList::rebuild()
{
    // The loops below only append, so without clearing first a second rebuild() would list
    // everything twice.
    _crls.clear();
    for (Group g : {Group::Server, Group::User, Group::Root, Group::Ca})
        group(g).clear();
    _certificateCdps.clear();

    // Has to come before the certificates, because crlStateFor() searches _crls.
    for (const auto &crl : _utils->getCrls())
        _crls.emplace_back(crl);

    const std::pair<Group, const std::function<std::vector<crypto_utils::Certificate>()> *> groups[] = {
        {Group::Server, &_sources.server},
        {Group::User, &_sources.user},
        {Group::Root, &_sources.root},
        {Group::Ca, &_sources.ca}};
    for (const auto &[which, source] : groups) {
        // Calling an empty std::function would throw std::bad_function_call; a group without a
        // source just stays empty.
        if (!*source)
            continue;
        for (const auto &cert : (*source)()) {
            CertificateEntry entry(cert);
            // Root entries are not looked up and keep the default CRL_NOT_DOWNLOADED.
            if (which != Group::Root)
                entry.crlState = crlStateFor(entry.issuer);
            group(which).push_back(std::move(entry));
        }
    }

    static const std::string kLdap = "ldap://";
    for (Group g : {Group::Server, Group::User, Group::Root, Group::Ca}) {
        for (const auto &entry : group(g)) {
            for (const auto &cdp : entry.certificate.getCrlDistributionPoints()) {
                if (cdp.compare(0, kLdap.size(), kLdap) == 0)
                    continue;
                // Certificates of one CA often name the same point. The search keeps the first
                // occurrence, in group order.
                if (std::find(_certificateCdps.begin(), _certificateCdps.end(), cdp) == _certificateCdps.end())
                    _certificateCdps.push_back(cdp);
            }
        }
    }
}

void CertificateList::editAllCertStatuses()
{
    editCertStatus(Group::Server, true);
    editCertStatus(Group::User, false);
    editCertStatus(Group::Root, true);
    editCertStatus(Group::Ca, true);
}

void CertificateList::editCertStatus(Group which, bool verificationFlag)
{
    crypto_utils::CrlParams params;
    params.checkAgainstCrl = _useCrl;
    params.allowedExpirationDays = 0;
    for (auto &entry : group(which)) {
        // The try block sits inside the loop so that one certificate that cannot be verified does
        // not stop the rest of the group.
        try {
            auto verification = _utils->createCertChainVerification(entry.certificate, params, kCheckBothValidityEnds,
                                                                    verificationFlag ? 1 : 0, {});
            entry.certState = verification->verify();
            // These two results replace the state that rebuild() chose by issuer name, so that
            // both fields agree. Any other result leaves crlState alone.
            if (_useCrl) {
                if (entry.certState == crypto_utils::CertState::kCrlNotDownloaded)
                    entry.crlState = crypto_utils::CRL_NOT_DOWNLOADED;
                else if (entry.certState == crypto_utils::CertState::kCrlNeedUpdate)
                    entry.crlState = crypto_utils::CRL_NEED_UPDATE;
            }
        } catch (const std::exception &e) {
            VRTTLS_LOG(error, "%s") % e.what();
            entry.certState = crypto_utils::CertState(crypto_utils::CertState::kInvalidChain);
        }
    }
}

// Verifies nothing: it returns what the last editCertStatus() left, and the first match wins if
// the user group holds duplicates.
crypto_utils::CertState CertificateList::getCertState(const std::string &subject,
                                                      const std::string &serialNumber) const
{
    for (const auto &entry : _userCertificates)
        if (entry.subject == subject && entry.serialNumber == serialNumber)
            return entry.certState;
    return crypto_utils::CertState(crypto_utils::CertState::kUnknown);
}

// The result is a copy and so outlives a rebuild(), whereas an id taken before a rebuild() no
// longer matches and throws.
crypto_utils::Certificate CertificateList::certificateById(uint32_t id) const
{
    for (const auto *g : {&_serverCertificates, &_userCertificates, &_rootCertificates, &_caCertificates})
        for (const auto &entry : *g)
            if (entry.id == id)
                return entry.certificate;
    throw utils::LogException<std::runtime_error>(__FILE__, __func__, __LINE__,
                                                  dgettext(vrt::messages::kTextDomain, "The certificate not found"));
}

// Takes the first CRL of the issuer in load order whatever its state, while crlStateFor() weighs
// all of them.
CrlContext CertificateList::crlByIssuer(const std::string &issuer) const
{
    for (const auto &entry : _crls)
        if (entry.issuer == issuer)
            return entry.crl;
    throw utils::LogException<std::runtime_error>(__FILE__, __func__, __LINE__, "CRL не найден");
}
