// The engine's picture of every certificate the TLS service knows: access
// server, user, root and intermediate CA certificates with their chain and
// CRL states and the days left until they expire, the CRLs of the CRL
// storage, and the CRL distribution points the certificates name beside the
// user's own list. Used on the engine thread only.
#pragma once

#include "CryptoUtils/CertState.h"
#include "CryptoUtils/Certificate.h"
#include "CryptoUtils/CrlContext.h"
#include "CryptoUtils/SerializableCdpInfo.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace crypto_utils {
class CertificateUtils;
}

class CertificateList {
public:
    struct CertificateEntry {
        // `id` comes from a process-wide counter: the first entry of the
        // process is 1, and ids are never reused, not even by a rebuild.
        explicit CertificateEntry(const crypto_utils::Certificate &certificate);

        uint32_t id;
        std::string subject;
        std::string serialNumber; // upper-case hexadecimal
        std::string issuer;
        crypto_utils::CertState certState;
        crypto_utils::CrlState crlState = crypto_utils::CRL_NOT_DOWNLOADED;
        int32_t expirationDays;
        crypto_utils::Certificate certificate;

        // "certState", "crlState", "expirationDays", "id", "issuer",
        // "serialNumber", "subject"; throws for a crlState outside 0 to 3.
        nlohmann::json toJson() const;
    };

    struct CrlEntry {
        explicit CrlEntry(const CrlContext &crl);

        std::string issuer;
        crypto_utils::CrlState crlState;
        CrlContext crl;
    };

    enum class Group { Server, User, Root, Ca };

    // Where each group's certificates come from; the storages by default.
    struct Sources {
        std::function<std::vector<crypto_utils::Certificate>()> server, user, root, ca;
        static Sources storages();
    };

    explicit CertificateList(std::shared_ptr<crypto_utils::CertificateUtils> utils,
                             Sources sources = Sources::storages());

    void setUseCrl(bool useCrl) { _useCrl = useCrl; }
    void setUserCdps(const std::list<std::string> &cdps) { _userCdps = cdps; }
    std::list<std::string> getUserCdps() const { return _userCdps; }
    std::list<std::string> getCertificateCdps() const { return _certificateCdps; }

    // Reloads the CRLs and the four groups and gathers their distribution
    // points; every certState is "unknown" until editAllCertStatuses.
    void rebuild();
    void editAllCertStatuses();
    // Recomputes the chain state of each entry of `group`; an entry whose
    // verification throws becomes "invalid_chain".
    void editCertStatus(Group group, bool verificationFlag);

    // The state of the user certificate with this subject and serial;
    // "unknown" when the user group has none.
    crypto_utils::CertState getCertState(const std::string &subject, const std::string &serialNumber) const;
    // Throw utils::LogException<std::runtime_error> when nothing matches.
    crypto_utils::Certificate certificateById(uint32_t id) const;
    CrlContext crlByIssuer(const std::string &issuer) const;

    const std::vector<CrlEntry> &crls() const { return _crls; }
    const std::vector<CertificateEntry> &entries(Group group) const;

    // Whole days from `now` until `notAfter` (seconds since the epoch),
    // truncated toward zero: an expired certificate gives 0 or less.
    static int32_t expirationDays(int64_t notAfter, int64_t now);
    // 1 when a CRL of the issuer is valid, else 2 when one has not started,
    // else 3 when one needs an update, else 0.
    crypto_utils::CrlState crlStateFor(const std::string &issuer) const;

private:
    std::vector<CertificateEntry> &group(Group group);

    std::vector<CrlEntry> _crls;
    std::vector<CertificateEntry> _serverCertificates;
    std::vector<CertificateEntry> _userCertificates;
    std::vector<CertificateEntry> _rootCertificates;
    std::vector<CertificateEntry> _caCertificates;
    std::list<std::string> _certificateCdps;
    std::list<std::string> _userCdps;
    std::shared_ptr<crypto_utils::CertificateUtils> _utils;
    bool _useCrl = false;
    Sources _sources;
};
