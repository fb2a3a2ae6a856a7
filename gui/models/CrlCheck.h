// Whether a usable CRL of each issuer is present, and whether the
// certificate or one of the CAs of its root chain is listed on it, read
// straight from the certificate and CRL stores of the GUI user. Every
// answer is a code of the system's code space: 0 valid or nothing to check,
// -1030 revoked, -1210 to -1214 CRL states, -22 an unreadable certificate
// or chain (revocation checks only). Nothing is thrown and nothing is kept
// between calls.
#pragma once

#include "vrtgui_export.h"

#include "certs/cert_processor.h"

#include <memory>

namespace crypto {
class x509Cert;
}

namespace crlcheck {

// The newest of the issuer's current CRLs by lastUpdate (the first of equal
// ones); empty when none is newer than the epoch.
VRTGUI_API SecContainer latestCrl(const std::vector<SecContainer> &crls);

// The CRL status of one certificate: 0 for a self-signed one or one without
// distribution points, -1210 with no CRL of its issuer, else the status of
// the newest CRL.
VRTGUI_API int crlStatusForCert(UserInterface::CertProcessor &processor, crypto::x509Cert &cert);
// The same, then 0 or -1030 by the newest CRL's entries; -22 when the CRL
// code cannot take the certificate.
VRTGUI_API int revocationStatusForCert(UserInterface::CertProcessor &processor,
                                       const std::shared_ptr<crypto::x509Cert> &cert);

// A stored certificate (DER or a bundle, checked through its first
// certificate) and then each CA of its root chain: the first non-zero code.
VRTGUI_API int verifyCrlStatus(UserInterface::CertProcessor &processor, const SecContainer &stored);
VRTGUI_API int verifyCert_crl_check_fix(UserInterface::CertProcessor &processor, const SecContainer &stored);

} // namespace crlcheck
