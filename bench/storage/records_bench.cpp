// The certificate record: edo_GetCertificateProperties (names, serial, key
// algorithm and parameter sets, key, validity in one block) beside OpenSSL
// reading the same fields (its parameter sets aside) from the same GOST
// R 34.10-2001 certificate.
#include <benchmark/benchmark.h>
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <ctime>
#include <vector>

#include "Etc.h"
#include "ToolTestData.h"
#include "storage/edo.h"

namespace {

std::vector<unsigned char> testCertificate()
{
    // The decoder returns a new[] array and sets length through its last argument, so the bytes
    // are copied into the vector before delete[] releases them.
    unsigned int length = 0;
    unsigned char *der = CEtc::txtBase64ToBuffer(g_pszCertificate, kWholeText, length);
    std::vector<unsigned char> out(der, der + length);
    delete[] der;
    return out;
}

void BM_storage_cert_properties(benchmark::State &state)
{
    // Decoded once before the loop, so the Base64 step stays out of the timing.
    const std::vector<unsigned char> der = testCertificate();
    for (auto _ : state) {
        edo_Certificate_S *record = edo_GetCertificateProperties(der.data(), static_cast<unsigned int>(der.size()), 0);
        // The null test comes first, so the key length is read only from a record that exists; a
        // zero length also counts as failure.
        if (!record || !record->nPublicKeyLength) {
            state.SkipWithError("no record");
            break;
        }
        benchmark::DoNotOptimize(record->tNotAfter);
        edo_Free(record);
    }
}
BENCHMARK(BM_storage_cert_properties);

void BM_ossl_cert_properties(benchmark::State &state)
{
    const std::vector<unsigned char> der = testCertificate();
    for (auto _ : state) {
        // d2i_X509 moves the pointer it is given past the parsed bytes, so each iteration needs a
        // fresh one at the start of der.
        const unsigned char *p = der.data();
        X509 *cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        if (!cert) {
            state.SkipWithError("d2i_X509 failed");
            break;
        }
        char issuer[256], subject[256], algorithm[80];
        X509_NAME_oneline(X509_get_issuer_name(cert), issuer, sizeof issuer);
        X509_NAME_oneline(X509_get_subject_name(cert), subject, sizeof subject);
        // With nullptr as target this allocates a new BIGNUM, and BN_bn2hex allocates its string;
        // both are freed below.
        BIGNUM *serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
        char *serialHex = BN_bn2hex(serial);
        ASN1_OBJECT *keyAlgorithm = nullptr;
        const unsigned char *key = nullptr;
        int keyLength = 0;
        // keyAlgorithm and key point into cert and are not owned here, so they must be used before
        // X509_free.
        X509_PUBKEY_get0_param(&keyAlgorithm, &key, &keyLength, nullptr, X509_get_X509_PUBKEY(cert));
        // The final 1 asks for the dotted numeric OID even where OpenSSL knows a name.
        OBJ_obj2txt(algorithm, sizeof algorithm, keyAlgorithm, 1);
        struct tm notBefore, notAfter;
        ASN1_TIME_to_tm(X509_get0_notBefore(cert), &notBefore);
        ASN1_TIME_to_tm(X509_get0_notAfter(cert), &notAfter);
        // ASN1_TIME_to_tm yields GMT fields, hence timegm, which ignores the local time zone, and
        // not mktime.
        benchmark::DoNotOptimize(timegm(&notAfter));
        benchmark::DoNotOptimize(key);
        OPENSSL_free(serialHex);
        BN_free(serial);
        X509_free(cert);
    }
}
BENCHMARK(BM_ossl_cert_properties);

} // namespace
