// Local roots as the older installations of the TLS service left them, in
// the one store every account trusted, for the tests of their removal: the
// engine's and the real service's; and certificates without an extension
// that older versions did not write.
#pragma once

#include "CryptoUtils/Certificate.h"
#include "CryptoUtils/CertificateCreator.h"
#include "certs/cert_storage.h"
#include "config/cert_metadata.h"
#include "config/vrt_params.h"
#include "keystorage/context.h"
#include "keystorage/key_storage.h"

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

namespace local_ca {

// A local root as the older installations made it: in the shared
// "CaTLSCertStorage" (the system's folder of the local CA itself), with its
// key in `user`'s resource key storage (that of the GUI user of the
// moment), written there with that user's rights, and named by the root's
// metadata; for an empty `user`, as the installations that followed made
// it, its key in a slot of the service's own key folder (TLS_CA). Made
// through the core library's stores, so that a program with a command
// handler of its own can make it too. The key's index there, or -1 (and a
// failure).
inline int olderLayoutRoot(const std::string &user, crypto_utils::Certificate &root, SecContainer &rootKey)
{
    const int keyStorageType = user.empty() ? TLS_CA : TLS_RES;
    if (user.empty())
        ::mkdir(VrtParamsStruct().key_dir.c_str(), 0700);
    const crypto_utils::IssuedCertificate issued =
        crypto_utils::generateCa(crypto_utils::kLocalRootName, crypto_utils::drawSerialNumber());
    std::unique_ptr<CertStorage, decltype(&CertStorage::Close)> roots(CertStorage::Open("root", CertStorage::CT_TLSCA),
                                                                      CertStorage::Close);
    const std::vector<char> &der = issued.certificate.getDer();
    const auto *bytes = reinterpret_cast<const unsigned char *>(der.data());
    const int certIndex = roots ? roots->Add(SecContainer(bytes, bytes + der.size()), nullptr) : -1;
    EXPECT_GE(certIndex, 0);
    Context context(user);
    PContext pcontext(context);
    std::unique_ptr<KeyStorage, decltype(&KeyStorage::Close)> keys(
        user.empty() ? KeyStorage::OpenServiceOwn(TLS_CA) : KeyStorage::Open(pcontext, "", "", TLS_RES),
        KeyStorage::Close);
    SecContainer key = issued.privateKey;
    const int keyIndex = keys ? keys->Add(key) : -1;
    EXPECT_GE(keyIndex, 0);
    if (certIndex < 0 || keyIndex < 0)
        return -1;
    const auto int32 = [](int32_t value) {
        SecContainer record(4);
        for (size_t i = 0; i < 4; ++i)
            record[i] = static_cast<unsigned char>(static_cast<uint32_t>(value) >> (8 * i));
        return record;
    };
    const std::string name = "VarmondeTLSClientRoot (old)";
    CertMetadata metadata(std::vector<CertMetadata::Record>{
        {2, int32(keyStorageType)},
        {0, int32(keyIndex)},
        {1, SecContainer()},
        {4, SecContainer()},
        {3, SecContainer(reinterpret_cast<const unsigned char *>(name.data()),
                         reinterpret_cast<const unsigned char *>(name.data()) + name.size())},
    });
    EXPECT_EQ(roots->SetMeta(metadata, certIndex, nullptr), 0);
    root = issued.certificate;
    rootKey = issued.privateKey;
    return keyIndex;
}

// `certificate` as the versions that did not write the extension `nid`
// made it: without that extension, signed again with SHA-256 by the PEM
// key `signer` (its issuer's). Empty on failure (and a test failure).
inline crypto_utils::Certificate withoutExtension(const crypto_utils::Certificate &certificate, int nid,
                                                   const SecContainer &signer)
{
    std::unique_ptr<X509, decltype(&X509_free)> x509(certificate.getX509(), X509_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(signer.data(), static_cast<int>(signer.size())),
                                                  BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
    const int at = x509 ? X509_get_ext_by_NID(x509.get(), nid, -1) : -1;
    EXPECT_GE(at, 0);
    EXPECT_NE(key, nullptr);
    if (at < 0 || !key)
        return {};
    X509_EXTENSION_free(X509_delete_ext(x509.get(), at));
    unsigned char *der = nullptr;
    const int size = X509_sign(x509.get(), key.get(), EVP_sha256()) > 0 ? i2d_X509(x509.get(), &der) : -1;
    EXPECT_GT(size, 0);
    if (size <= 0)
        return {};
    crypto_utils::Certificate result(std::vector<char>(der, der + size));
    OPENSSL_free(der);
    return result;
}

} // namespace local_ca
