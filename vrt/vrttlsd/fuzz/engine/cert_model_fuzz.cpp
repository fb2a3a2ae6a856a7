// The certificate value, the CRL context and the certificate loaders over
// arbitrary bytes: what a certificate store, a CRL folder or a server hands
// the TLS service. The first byte picks the reader:
//   0  certificate value from bytes (DER, PEM, then PKCS#7), its readings
//   1  DER loader from bytes and from a file
//   2  PEM file loader
//   3  CRL context from a file, its issuer and dates
//
//   cmake --build build-fuzz --target cert_model_fuzz
//   mkdir -p cert-corpus
//   TMPDIR=/dev/shm ./build-fuzz/vrt/vrttlsd/fuzz/cert_model_fuzz -max_total_time=300 -max_len=4096 cert-corpus
//
// Seeds: corpus/cert_model_fuzz/, or the fixture folder of the engine tests
// (build/test-fixtures/tls_pki-*) with a first byte put in front: its .der,
// .pem, .p7b and CRL files.
#include "CryptoUtils/Certificate.h"
#include "CryptoUtils/CertificateLoader.h"
#include "CryptoUtils/CrlContext.h"

#include <openssl/x509.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const std::string &inputFile()
{
    static const std::string path = [] {
        const char *base = std::getenv("TMPDIR");
        std::string name = std::string(base && *base ? base : "/tmp") + "/cert-model-fuzz.XXXXXX";
        if (!::mkdtemp(name.data()))
            std::abort();
        return name + "/input";
    }();
    return path;
}

void writeInput(const std::vector<char> &bytes)
{
    std::ofstream(inputFile(), std::ios::binary | std::ios::trunc).write(bytes.data(),
                                                                         static_cast<std::streamsize>(bytes.size()));
}

// A parsed certificate must come back from its own DER bytes.
void readCertificate(const crypto_utils::Certificate &certificate)
{
    (void)certificate.getSubjectName();
    (void)certificate.getIssuerName();
    (void)certificate.getSerialNumber();
    (void)certificate.getExpirationDate();
    (void)certificate.getCrlDistributionPoints();
    (void)certificate.hasExtendedKeyUsage("1.3.6.1.5.5.7.3.1");
    if (crypto_utils::Certificate(certificate.getDer()) != certificate)
        std::abort();
    X509 *x = certificate.getX509();
    if (!x)
        std::abort();
    X509_free(x);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const std::vector<char> bytes(reinterpret_cast<const char *>(data) + 1, reinterpret_cast<const char *>(data) + size);
    switch (data[0] % 4) {
    case 0:
        try {
            readCertificate(crypto_utils::Certificate(bytes));
        } catch (const std::runtime_error &) {
        }
        break;
    case 1: {
        X509 *x = verification::CertificateAsn1Loader(bytes).loadRaw();
        writeInput(bytes);
        const auto fromFile = verification::CertificateAsn1FileLoader(inputFile()).load();
        if ((x == nullptr) != (fromFile == nullptr))
            std::abort();
        X509_free(x);
        break;
    }
    case 2:
        writeInput(bytes);
        (void)verification::CertificatePemFileLoader(inputFile()).load();
        break;
    case 3:
        writeInput(bytes);
        try {
            const CrlContext crl(inputFile());
            (void)crl.getIssuerName();
            (void)crl.isNeedUpdate();
            (void)crl.isNotStarted();
        } catch (const std::runtime_error &) {
        }
        break;
    }
    return 0;
}
