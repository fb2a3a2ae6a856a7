// The certificate and CRL readers over any bytes: the first byte picks the
// reader (even: certificates, odd: a CRL), the rest is the input; every
// question is asked of what loaded.
#include "certs/certificate_viewer.h"

#include <openssl/x509v3.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t *input = data + 1;
    const unsigned length = static_cast<unsigned>(size - 1);
    if (data[0] % 2 == 0) {
        CertificateViewer viewer(input, length);
        viewer.isCA();
        viewer.hasClientPurpose();
        viewer.hasServerPurpose();
        viewer.getCertValidityPeriod();
        viewer.getPrivateKeyUsagePeriod();
        viewer.generatePrivateKeyUsagePeriodFromCertValidityPeriod();
        viewer.getCrlDistributionPoints();
        viewer.getSubjectAlternativeUri("https");
        for (X509 *cert : viewer.certificates())
            for (int type : {GEN_EMAIL, GEN_DNS, GEN_URI, GEN_IPADD, GEN_DIRNAME})
                viewer.getSubjectAlternativeNames(cert, type);
    } else {
        CrlViewer crl(input, length);
        crl.getLastUpdate();
        crl.getNextUpdate();
        crl.isUpToDateAt(0);
        crl.getLaconicIssuer();
    }
    return 0;
}
