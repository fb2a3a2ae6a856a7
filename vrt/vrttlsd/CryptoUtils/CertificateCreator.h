// The service's local certification authority for HTTPS towards local
// applications, one per account: a self-signed RSA root kept in the
// account's "CaTLSCertStorage" (CertificateStorage::localRootsFolder), and
// one RSA host certificate per protected host name, signed by it, kept in
// the account's "ResourceTLSCertStorage". Nothing issued for one account is
// anchored for another: each account's browsers import its own root, from
// the copy in its own folder (localRootCopyPath). Each private key is a PEM
// key container tied to its certificate by the certificate's key metadata:
// a root's in the service's own key folder (type TLS_CA), out of every
// user's reach; a host's in the account's resource key storage (type
// TLS_RES), the account's as the certificates are. Every key and serial
// number is drawn with the kernel's randomness mixed in
// (RANDAdapter::SystemEntropyScope): no account's seed determines them.
#pragma once

#include "CryptoUtils/Certificate.h"
#include "CryptoUtils/KeyContainer.h"
#include "keystorage/key_storage.h"

#include <auth/scontainer.h>

#include <cstdint>
#include <memory>
#include <string>

class KeyStorageFS;

typedef struct evp_pkey_st EVP_PKEY;
typedef struct X509_name_st X509_NAME;

namespace crypto_utils {

constexpr char kLocalRootName[] = "VarmondeTLSClientRoot";
constexpr char kRootStorageName[] = "CaTLSCertStorage";
constexpr char kHostStorageName[] = "ResourceTLSCertStorage";
constexpr int kIssuedKeyBits = 2048;
constexpr long kIssuedValidityDays = 18250;

// A new certificate and its private key in the PKCS#1 PEM form, unencrypted;
// both empty when issuing failed.
struct IssuedCertificate {
    SecContainer privateKey;
    Certificate certificate;
};

// 64 bits of OpenSSL's generator, the kernel's randomness mixed in, with the top bit clear (a positive serial
// number) and never 0. Throws utils::LogException<std::runtime_error> when
// the generator gives nothing.
uint64_t drawSerialNumber();

// Whether `host` can stand in a certificate's subjectAltName: an IP address
// literal, or a DNS name (labels of letters, digits, "-" and "_", none empty,
// none longer than 63, none starting or ending with "-"; at most 253 in all).
bool isCertifiableHost(const std::string &host);

// The local root: a new RSA key of `bits`, C = "RU", CN = `commonName` as
// subject and issuer, valid from now for `days`, with the CA extensions,
// signed with SHA-256 by its own key. Its subject key identifier is the
// SHA-1 of its key's bits (RFC 5280 4.2.1.2, method 1): roots of one
// subject, each account's, are told apart by it. True and new objects (the
// caller frees them) when every step succeeded; nothing is handed out
// otherwise.
bool issueCaCertificate(X509 *&x509, EVP_PKEY *&key, const std::string &commonName, int bits, uint64_t serial,
                        long days);
// A host certificate for `hostName` (checked with isCertifiableHost),
// issued by `issuer`: its subject as the issuer name, and an authority key
// identifier that names its key (its subject key identifier, or the SHA-1
// of its key's bits for a root that has none). The host is its only
// subjectAltName; signed with SHA-256 by `caKey`, the issuer's key. A
// certificate object passed in is reused and a key object replaced by the
// new key; both are taken over, handed back only when signing succeeded,
// and freed (the pointers left null) otherwise.
bool issueHostCertificate(X509 *&x509, EVP_PKEY *&key, const std::string &hostName, X509 *issuer, EVP_PKEY *caKey,
                          int bits, uint64_t serial, long days);

// A new local root of 2048 bits. Throws utils::LogException<std::runtime_error>
// "Error: Cannot generate CA certificate" or "Error: Cannot generate key".
IssuedCertificate generateCa(const std::string &commonName, uint64_t serial, long days = kIssuedValidityDays);
// A new host certificate of 2048 bits signed by the root and its PEM key;
// empty, with an error record, on failure.
IssuedCertificate issue(const std::string &hostName, uint64_t serial, const Certificate &caCertificate,
                        const SecContainer &caKeyPem, long days = kIssuedValidityDays);

// The copy of an account's local root certificate (PEM) in its own folder
// `home`, where its browsers and command-line clients import it from.
std::string localRootCopyPath(const std::string &home);

// Reads the key container that the key metadata of a certificate in the
// frontend user's store names, from that user's key storage of that type
// (through loadKeyContainer, with the user's rights): the token storages
// (types 2 to 5) by container name, the folder storages by index.
int readCertificateKey(const KeyStorage::key_param &params, SecContainer &container);

// The service's own key folder (key storage type TLS_CA, "/etc/vrt/key"),
// where the local root's key lives. Each key is a slot folder of mode 0700
// with a file of mode 0600, both the service's. The folder is reached with
// the service's own rights and never from inside a user's scope, and only
// the service's own store ("CaTLSCertStorage", root's) names a key in it
// here: no user's record does.
class ServiceKeys {
public:
    // Makes the folder (mode 0700) when it is missing.
    ServiceKeys();
    ~ServiceKeys();
    ServiceKeys(const ServiceKeys &) = delete;
    ServiceKeys &operator=(const ServiceKeys &) = delete;

    // False, after an error line, when the calling thread acts for a user,
    // or the folder cannot be made, is no folder, is another account's or
    // may be changed by others: nothing is read or written then.
    bool ok() const { return storage != nullptr; }
    // The new slot's index, on the disk when it returns; -1 on failure.
    int add(const SecContainer &key);
    // The key of slot `index`: its size, or a negative code of the key
    // storage (-1087 when the folder is not usable).
    int read(int index, SecContainer &key);
    // 0, or -1.
    int remove(int index);

private:
    std::string folder;
    std::unique_ptr<KeyStorage> storage;
};

// Keeps the local root and the host certificates present and valid. Results
// are 0 on success and -1 on failure unless stated.
class CertificateCreator {
public:
    // `validityDays`: how long the certificates issued here are valid.
    explicit CertificateCreator(long validityDays = kIssuedValidityDays);

    // Issues and stores a local root, its key in the service's own key
    // folder. generateCa's exceptions pass through.
    int createRootCertificate(const std::string &commonName);
    // Issues and stores a host certificate and its key under the stored root.
    int createUserCertificate(const std::string &hostName);
    // Removes the certificate of that subject from the root or the host
    // store, with its key container and metadata: the removal's result, -1
    // when there is none. A key slot goes with it only when it holds that
    // certificate's own key, in the key storage where keys of its kind are
    // made (a root's in the service's own key folder, a host's in the
    // user's resource keys): a slot its metadata names that holds another
    // key (another account's root's) is left as it is.
    int deleteCertificate(const std::string &commonName, bool isRoot);
    // Keeps a valid certificate of that subject, else issues it anew. A
    // root is valid only with its key in the service's own key folder; a
    // host certificate only with an authority key identifier that names the
    // stored root's key (those issued before they carried one are issued
    // anew: the root, which the user imported, stays).
    void refreshCertificate(const std::string &commonName, bool isRoot);
    // The frontend user's root, kept or made anew; its copy in the user's
    // folder kept equal to it (written with the user's rights). When a root
    // was made, the user is told in the window where to import it from and
    // to remove any older one from its browsers.
    void refreshRootCertificate();
    void refreshUserCertificate(const std::string &hostName);
    // At the service's start: every local root of the store that older
    // installations shared between all accounts (the system's folder of
    // the local CA itself) is taken out of it. A key of the service's own
    // goes with it (it may have been made from one user's seed alone); a
    // key kept elsewhere (in the first GUI user's key folder, by still
    // older installations) is left where it lies, untouched. Each account
    // gets a root of its own at its next GUI turn, and is told then. True
    // when a root was taken out.
    bool removeSharedRoots();

private:
    long _validityDays;
};

} // namespace crypto_utils
