// The TLS service's certificate value and CRL context beside the bare
// OpenSSL calls they stand on: parsing a server certificate and reading its
// subject, and the revocation check of a certificate against a CRL that
// lists one serial. The certificate value also keeps the PEM text, serial
// and digest the service compares later.
#include "CryptoUtils/Certificate.h"
#include "CryptoUtils/CrlContext.h"

#include "test_util.h"
#include "tls_pki.h"

#include <openssl/x509.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

std::vector<char> fixtureBytes(const std::string &path)
{
    const auto b = vrt::test::readFile(path);
    return {b.begin(), b.end()};
}

const vrt::test::TlsPki *fixtures(benchmark::State &state)
{
    const auto *pki = vrt::test::tlsPki();
    if (!pki)
        state.SkipWithError("openssl has no GOST support here");
    return pki;
}

void BM_tls_certificate_load(benchmark::State &state)
{
    const auto *pki = fixtures(state);
    if (!pki)
        return;
    const auto der = fixtureBytes(pki->der("server256"));
    for (auto _ : state) {
        crypto_utils::Certificate certificate(der);
        benchmark::DoNotOptimize(certificate.getSubjectName());
    }
}
BENCHMARK(BM_tls_certificate_load);

void BM_ossl_certificate_load(benchmark::State &state)
{
    const auto *pki = fixtures(state);
    if (!pki)
        return;
    const auto der = fixtureBytes(pki->der("server256"));
    for (auto _ : state) {
        const auto *p = reinterpret_cast<const unsigned char *>(der.data());
        X509 *x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        char name[256];
        benchmark::DoNotOptimize(X509_NAME_get_text_by_NID(X509_get_subject_name(x), NID_commonName, name, sizeof name));
        X509_free(x);
    }
}
BENCHMARK(BM_ossl_certificate_load);

void BM_tls_crl_revocation(benchmark::State &state)
{
    const auto *pki = fixtures(state);
    if (!pki)
        return;
    const CrlContext crl(pki->der("inter256Crl"));
    const crypto_utils::Certificate certificate(fixtureBytes(pki->der("revoked256")));
    for (auto _ : state)
        benchmark::DoNotOptimize(crl.isRevoked(certificate));
}
BENCHMARK(BM_tls_crl_revocation);

void BM_ossl_crl_revocation(benchmark::State &state)
{
    const auto *pki = fixtures(state);
    if (!pki)
        return;
    const auto crlDer = fixtureBytes(pki->der("inter256Crl"));
    const auto *p = reinterpret_cast<const unsigned char *>(crlDer.data());
    X509_CRL *crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(crlDer.size()));
    const auto der = fixtureBytes(pki->der("revoked256"));
    for (auto _ : state) {
        // The service hands the CRL the certificate's bytes: parse them too.
        const auto *q = reinterpret_cast<const unsigned char *>(der.data());
        X509 *x = d2i_X509(nullptr, &q, static_cast<long>(der.size()));
        X509_REVOKED *entry = nullptr;
        benchmark::DoNotOptimize(X509_CRL_get0_by_cert(crl, &entry, x));
        X509_free(x);
    }
    X509_CRL_free(crl);
}
BENCHMARK(BM_ossl_crl_revocation);

} // namespace
