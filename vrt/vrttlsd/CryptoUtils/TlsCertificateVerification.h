// Whether the certificate an access server presents in a TLS handshake is
// accepted. Acceptance is a normal return, refusal an exception. The chain is
// rebuilt from the service's own trusted roots, never taken from the server;
// a new server certificate is installed without asking. The engine makes one
// instance per run; each connection's verification callback sets its own
// parameters on it right before `verify`, on the engine thread.
#pragma once

#include "CryptoUtils/Certificate.h"
#include "CryptoUtils/CrlParams.h"
#include "Utils/Exceptions.h"

#include <memory>
#include <string>
#include <vector>

namespace crypto_utils {

class CertificateUtils;

// A refusal whose text is meant for the user; the engine tells it apart from
// other failures of a connection.
class CertificateVerificationError : public utils::LogException<std::runtime_error> {
public:
    using utils::LogException<std::runtime_error>::LogException;
};

// What the server sent: `end` is its own certificate, `intermediates` the
// others in the order they came. The callback leaves `root` empty.
struct ReceivedChain {
    Certificate root;
    Certificate end;
    std::vector<Certificate> intermediates;
};

class TlsCertificateVerification {
public:
    explicit TlsCertificateVerification(std::shared_ptr<CertificateUtils> certificateUtils);
    virtual ~TlsCertificateVerification();

    // The check of a single certificate: a lone self-signed one is judged
    // before anything else, and a chain without root is a plain
    // utils::LogException<std::runtime_error>.
    virtual void verify(const Certificate &certificate);
    // The check of a handshake.
    virtual void verify(const ReceivedChain &chain);

    void setCrlParams(const CrlParams &params) { _crlParams = params; }
    void setValidateCertificate(bool value) { _validateCertificate = value; }
    void setAskForAddingCertificate(bool value) { _askForAddingCertificate = value; }
    void setSimpleMode(bool value) { _simpleMode = value; }
    // The host the connection was opened to (DNS name or IP address text).
    // After its chain verifies, the server certificate must name this host.
    // With `pinInstalled` (update sessions, hosts ending in "-noverify",
    // whose name the certificate cannot carry) it must instead be one already
    // installed for the access servers, byte for byte. A host containing
    // "-noverify" is always pinned.
    void setServerHost(const std::string &host, bool pinInstalled = false);

    // Certificates refused on sight in every handshake of the process.
    static void declineCertificate(const Certificate &certificate);
    static void clearDeclinedCertificates();

private:
    void validateEndCertificate(const Certificate &end) const;
    void acceptSelfSigned(const Certificate &certificate) const;
    void verifyServerIdentity(const Certificate &end) const;
    void verifyChainOf(const Certificate &end, bool chainOverload);
    // `issuer`: the certificate's issuer in the chain built from the storages.
    void verifyServerCertCrl(const Certificate &certificate, const Certificate &issuer) const;
    bool askUserToInstallServerCert(const Certificate &certificate);

    CrlParams _crlParams;
    bool _validateCertificate = false;
    bool _askForAddingCertificate = false;
    bool _simpleMode = false;
    std::string _host;
    bool _pinInstalled = false;
    std::shared_ptr<CertificateUtils> _certificateUtils;
};

} // namespace crypto_utils
