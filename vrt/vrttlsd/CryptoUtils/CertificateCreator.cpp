#include "CryptoUtils/CertificateCreator.h"

#include "Coro/Ssl.h"
#include "CryptoUtils/CertState.h"
#include "CryptoUtils/CertificateChain.h"
#include "CryptoUtils/CertificateChainVerification.h"
#include "CryptoUtils/KeyContainer.h"
#include "CryptoUtils/OpenSslHandles.h"
#include "CryptoUtils/CertificateStorage.h"
#include "CryptoUtils/CertificateVerification.h"
#include "SocketHandler/CmdHandler.h"
#include "Utils/Exceptions.h"
#include "Utils/Log.h"
#include "Utils/UserFiles.h"
#include "certreq/gen_req_processor.h"
#include "config/vrt_params.h"
#include "crypto/rand_adapter.h"
#include "hui/codes.h"
#include "keystorage/context.h"
#include "keystorage/key_storage_fs.h"
#include "messages/error_codes.h"
#include "settings/personals.h"
#include "settings/safe_file.h"
#include "utils/unique_fd.h"
#include "utils/utils.h"
#include "utils/user_rights.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/format.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace crypto_utils {

namespace {

std::string opensslError()
{
    char text[256] = {};
    ERR_error_string_n(ERR_peek_last_error(), text, sizeof text);
    ERR_clear_error();
    return text;
}

// The keys made here are the service's, kept for years: drawn with the
// kernel's randomness mixed in, never from one user's seed alone.
KeyPtr generateRsaKey(int bits)
{
    const RANDAdapter::SystemEntropyScope systemEntropy;
    // Exponent 65537, OpenSSL's default.
    return KeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
}

bool setSerial(X509 *x509, uint64_t serial)
{
    ASN1_INTEGER *number = X509_get_serialNumber(x509);
    return number && ASN1_INTEGER_set_uint64(number, serial) == 1;
}

// Version 3, serial, validity from now for `days`, the public key, and the
// subject C = "RU", CN = `commonName`.
bool setCommonFields(X509 *x509, EVP_PKEY *key, const std::string &commonName, uint64_t serial, long days)
{
    X509_NAME *subject = X509_get_subject_name(x509);
    return X509_set_version(x509, 2) == 1 && setSerial(x509, serial) &&
           X509_gmtime_adj(X509_getm_notBefore(x509), 0) &&
           X509_gmtime_adj(X509_getm_notAfter(x509), days * 86400L) && X509_set_pubkey(x509, key) == 1 &&
           X509_NAME_add_entry_by_txt(subject, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("RU"), -1,
                                      -1, 0) == 1 &&
           X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                      reinterpret_cast<const unsigned char *>(commonName.c_str()), -1, -1, 0) == 1;
}

// An extension from its configuration text, with the certificate as issuer
// and subject; one that cannot be built is left out.
void addExtension(X509 *x509, int nid, const char *value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, x509, x509, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension) {
        ERR_clear_error();
        return;
    }
    X509_add_ext(x509, extension, -1);
    X509_EXTENSION_free(extension);
}

// The subjectAltName of exactly `host`: an IP address entry for an address
// literal, a DNS entry otherwise. Built as a name, never as configuration
// text, so that nothing in the host can add entries of its own.
bool addSubjectAltName(X509 *x509, const std::string &host)
{
    GENERAL_NAME *name = GENERAL_NAME_new();
    if (!name)
        return false;
    if (ASN1_OCTET_STRING *address = a2i_IPADDRESS(host.c_str())) {
        GENERAL_NAME_set0_value(name, GEN_IPADD, address);
    } else {
        ERR_clear_error();
        ASN1_IA5STRING *dns = ASN1_IA5STRING_new();
        if (!dns || ASN1_STRING_set(dns, host.data(), static_cast<int>(host.size())) != 1) {
            ASN1_IA5STRING_free(dns);
            GENERAL_NAME_free(name);
            return false;
        }
        GENERAL_NAME_set0_value(name, GEN_DNS, dns);
    }
    GENERAL_NAMES *names = sk_GENERAL_NAME_new_null();
    const bool ok = names && sk_GENERAL_NAME_push(names, name) > 0;
    if (!ok)
        GENERAL_NAME_free(name);
    const bool added = ok && X509_add1_ext_i2d(x509, NID_subject_alt_name, names, 0, X509V3_ADD_APPEND) == 1;
    GENERAL_NAMES_free(names);
    return added;
}

// The identifier of `certificate`'s key: its subject key identifier when
// it carries one, else the SHA-1 of its subjectPublicKey bits, as that
// extension's "hash" makes it (RFC 5280 4.2.1.2, method 1). Empty on
// failure.
std::vector<unsigned char> keyIdentifierOf(X509 *certificate)
{
    if (const ASN1_OCTET_STRING *own = X509_get0_subject_key_id(certificate)) {
        const unsigned char *data = ASN1_STRING_get0_data(own);
        return std::vector<unsigned char>(data, data + ASN1_STRING_length(own));
    }
    ERR_clear_error();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (X509_pubkey_digest(certificate, EVP_sha1(), digest, &size) != 1) {
        ERR_clear_error();
        return {};
    }
    return std::vector<unsigned char>(digest, digest + size);
}

// The authority key identifier that names `issuer`'s key: two roots of one
// subject (two accounts', an old one and its successor) are told apart by
// it, so a client takes the root whose key signed, and refuses a
// certificate of another root as one of an unknown issuer.
bool addAuthorityKeyIdentifier(X509 *x509, X509 *issuer)
{
    const std::vector<unsigned char> id = keyIdentifierOf(issuer);
    if (id.empty())
        return false;
    AUTHORITY_KEYID *authority = AUTHORITY_KEYID_new();
    if (!authority)
        return false;
    authority->keyid = ASN1_OCTET_STRING_new();
    const bool added = authority->keyid &&
                       ASN1_OCTET_STRING_set(authority->keyid, id.data(), static_cast<int>(id.size())) == 1 &&
                       X509_add1_ext_i2d(x509, NID_authority_key_identifier, authority, 0, X509V3_ADD_APPEND) == 1;
    AUTHORITY_KEYID_free(authority);
    return added;
}

// The key as PKCS#1 PEM in a container that wipes itself; empty on failure.
SecContainer keyPem(EVP_PKEY *key)
{
    SecContainer pem;
    // A memory BIO of the secure heap clears its buffer when freed.
    BioPtr bio(BIO_new(BIO_s_secmem()));
    if (!bio || PEM_write_bio_PrivateKey_traditional(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return pem;
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    if (size > 0)
        pem.assign(reinterpret_cast<const uint8_t *>(data), static_cast<size_t>(size));
    return pem;
}

Certificate certificateOf(X509 *x509)
{
    const int size = i2d_X509(x509, nullptr);
    if (size <= 0)
        return {};
    std::vector<char> der(static_cast<size_t>(size));
    unsigned char *out = reinterpret_cast<unsigned char *>(der.data());
    if (i2d_X509(x509, &out) != size)
        return {};
    return Certificate(der);
}

bool isDnsLabelCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

} // namespace

uint64_t drawSerialNumber()
{
    const RANDAdapter::SystemEntropyScope systemEntropy;
    uint64_t serial = 0;
    while (serial == 0) {
        unsigned char bytes[8];
        if (RAND_bytes(bytes, sizeof bytes) != 1)
            throw utils::LogException<std::runtime_error>(__FILE_NAME__, __func__, __LINE__,
                                                          "Cannot draw a serial number: " + opensslError());
        for (unsigned char b : bytes)
            serial = (serial << 8) | b;
        serial &= ~(uint64_t(1) << 63);
    }
    return serial;
}

bool isCertifiableHost(const std::string &host)
{
    if (host.empty())
        return false;
    if (ASN1_OCTET_STRING *address = a2i_IPADDRESS(host.c_str())) {
        ASN1_OCTET_STRING_free(address);
        return true;
    }
    ERR_clear_error();
    if (host.size() > 253)
        return false;
    std::size_t start = 0;
    while (true) {
        std::size_t end = host.find('.', start);
        if (end == std::string::npos)
            end = host.size();
        const std::size_t length = end - start;
        if (length == 0 || length > 63 || host[start] == '-' || host[end - 1] == '-')
            return false;
        for (std::size_t i = start; i < end; ++i)
            if (!isDnsLabelCharacter(host[i]))
                return false;
        if (end == host.size())
            return true;
        start = end + 1;
    }
}

bool issueCaCertificate(X509 *&x509, EVP_PKEY *&key, const std::string &commonName, int bits, uint64_t serial,
                        long days)
{
    coro::ssl::initOpenssl();
    X509Ptr certificate(X509_new());
    if (!certificate)
        return false;
    KeyPtr rsa = generateRsaKey(bits);
    if (!rsa || !setCommonFields(certificate.get(), rsa.get(), commonName, serial, days) ||
        X509_set_issuer_name(certificate.get(), X509_get_subject_name(certificate.get())) != 1)
        return false;
    addExtension(certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(certificate.get(), NID_key_usage, "critical,nonRepudiation,digitalSignature,keyCertSign,cRLSign");
    addExtension(certificate.get(), NID_netscape_cert_type, "sslCA");
    addExtension(certificate.get(), NID_subject_key_identifier, "hash");
    addExtension(certificate.get(), NID_netscape_comment,
                 "Automatic generated certificate to interact with web-browser");
    if (X509_sign(certificate.get(), rsa.get(), EVP_sha256()) <= 0)
        return false;
    x509 = certificate.release();
    key = rsa.release();
    return true;
}

bool issueHostCertificate(X509 *&x509, EVP_PKEY *&key, const std::string &hostName, X509 *issuer, EVP_PKEY *caKey,
                          int bits, uint64_t serial, long days)
{
    coro::ssl::initOpenssl();
    X509Ptr certificate(x509 ? x509 : X509_new());
    x509 = nullptr;
    KeyPtr rsa(key);
    key = nullptr;
    if (!certificate || !isCertifiableHost(hostName) || !issuer || !caKey)
        return false;
    KeyPtr fresh = generateRsaKey(bits);
    if (!fresh)
        return false;
    rsa = std::move(fresh);
    if (!setCommonFields(certificate.get(), rsa.get(), hostName, serial, days) ||
        X509_set_issuer_name(certificate.get(), X509_get_subject_name(issuer)) != 1 ||
        !addSubjectAltName(certificate.get(), hostName) || !addAuthorityKeyIdentifier(certificate.get(), issuer) ||
        X509_sign(certificate.get(), caKey, EVP_sha256()) <= 0)
        return false;
    x509 = certificate.release();
    key = rsa.release();
    return true;
}

IssuedCertificate generateCa(const std::string &commonName, uint64_t serial, long days)
{
    X509 *raw = nullptr;
    EVP_PKEY *rawKey = nullptr;
    issueCaCertificate(raw, rawKey, commonName, kIssuedKeyBits, serial, days);
    X509Ptr x509(raw);
    KeyPtr key(rawKey);
    IssuedCertificate out;
    if (x509)
        out.certificate = certificateOf(x509.get());
    if (!out.certificate.hasCertificate())
        throw utils::LogException<std::runtime_error>(__FILE_NAME__, __func__, __LINE__,
                                                      "Error: Cannot generate CA certificate");
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA || (out.privateKey = keyPem(key.get())).empty())
        throw utils::LogException<std::runtime_error>(__FILE_NAME__, __func__, __LINE__, "Error: Cannot generate key");
    return out;
}

IssuedCertificate issue(const std::string &hostName, uint64_t serial, const Certificate &caCertificate,
                        const SecContainer &caKeyPem, long days)
{
    coro::ssl::initOpenssl();
    BioPtr caBio(BIO_new_mem_buf(caKeyPem.data(), static_cast<int>(caKeyPem.size())));
    if (!caBio) {
        VRTTLS_LOG(error, "Cannot create BIO");
        return {};
    }
    KeyPtr caKey(PEM_read_bio_PrivateKey(caBio.get(), nullptr, nullptr, nullptr));
    if (!caKey) {
        VRTTLS_LOG(error, "Cannot read private key: %s") % opensslError();
        return {};
    }
    X509Ptr ca(caCertificate.hasCertificate() ? caCertificate.getX509() : nullptr);
    X509 *raw = nullptr;
    EVP_PKEY *rawKey = nullptr;
    if (!ca || !issueHostCertificate(raw, rawKey, hostName, ca.get(), caKey.get(), kIssuedKeyBits, serial, days)) {
        VRTTLS_LOG(error, "Cannot generate certificate");
        ERR_clear_error();
        return {};
    }
    X509Ptr x509(raw);
    KeyPtr key(rawKey);
    IssuedCertificate out;
    try {
        out.certificate = certificateOf(x509.get());
    } catch (const std::exception &) {
    }
    if (!out.certificate.hasCertificate()) {
        VRTTLS_LOG(error, "Cannot encode certificate data structure in DER format");
        return {};
    }
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
        VRTTLS_LOG(error, "Cannot get RSA key");
        return {};
    }
    out.privateKey = keyPem(key.get());
    if (out.privateKey.empty()) {
        VRTTLS_LOG(error, "Cannot create BIO");
        return {};
    }
    return out;
}

namespace {

struct KeyStorageClose {
    void operator()(KeyStorage *storage) const { KeyStorage::Close(storage); }
};
using KeyStoragePtr = std::unique_ptr<KeyStorage, KeyStorageClose>;

// The frontend user's resource key storage (the keys of the certificates
// issued here), worked on by `work` with that user's rights: the user's
// folders, wherever they lead. -1 when the storage cannot be had.
template <class Work>
int onUsersResourceKeys(Work work)
{
    const std::string user = CmdHandler::instance().getFrontendUserName();
    const utils::UserFiles files(user);
    Context context(user);
    PContext pcontext(context);
    KeyStoragePtr keys(files.ok() ? KeyStorage::Open(pcontext, "", "", TLS_RES) : nullptr);
    if (!keys) {
        VRTTLS_LOG(error, "Cannot open key storage");
        return -1;
    }
    return work(*keys);
}

// The key container's name for a certificate's common name: the
// characters key names may not hold become "#", the local time follows.
std::string keyNameFor(const std::string &commonName)
{
    std::string name = commonName;
    GenReqProcessor::createKeyName(name);
    return name;
}

// The check of a stored certificate: its validity dates, then its chain
// rebuilt from the stores up to a root (a root issued anew no longer
// carries the hosts of the old one); no algorithm, CRL or name check.
bool isStillValid(const Certificate &certificate)
{
    CertificateChainVerification verification(
        std::make_shared<CertificateVerification>(certificate, nullptr, kCheckBothDates, 0),
        std::make_shared<CertificateChain>(certificate, 1), nullptr, nullptr);
    return verification.verify() == CertState::kValid;
}

// Where a stored local root's key lies, by its metadata and the key there.
enum class RootKey {
    kServices, // in the service's own key folder, and the root's
    kElsewhere, // named anywhere else (an older layout's user folder), missing or not the root's
    kUnknown,   // the service's key folder cannot be used now: nothing is judged
};

bool keyMatches(const Certificate &certificate, const SecContainer &pem)
{
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    KeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    X509Ptr x509(certificate.hasCertificate() ? certificate.getX509() : nullptr);
    const bool matches = key && x509 && X509_check_private_key(x509.get(), key.get()) == 1;
    ERR_clear_error();
    return matches;
}

// The key in the slot that a certificate's metadata names, in the key
// storage where keys of its kind are made here: a root's in the service's
// own key folder, a host's in the frontend user's resource keys. The read's
// result (the key's size), kKeyNotLoaded when the metadata names a slot
// anywhere else.
int namedKey(const KeyStorage::key_param &params, bool isRoot, SecContainer &key)
{
    if (params.index < 0 || params.storage_type != (isRoot ? TLS_CA : TLS_RES))
        return kKeyNotLoaded;
    return isRoot ? ServiceKeys().read(params.index, key) : readCertificateKey(params, key);
}

RootKey rootKeyOf(const CertificateStorage::StorageHandle &roots, const Certificate &root)
{
    SecContainer pem;
    const int read = namedKey(CertificateStorage::getKeyParamsForCert(roots, root), true, pem);
    if (read == vrt::keystorage::kStorageNotOpened)
        return RootKey::kUnknown;
    return read > 0 && keyMatches(root, pem) ? RootKey::kServices : RootKey::kElsewhere;
}

// Whether the host certificate's authority key identifier names the key of
// the frontend user's stored root.
bool namesStoredRoot(const Certificate &host)
{
    Certificate root;
    const CertificateStorage::StorageHandle roots = CertificateStorage::open(kRootStorageName);
    if (!CertificateStorage::findCertificate(roots, root, kLocalRootName, "", true))
        return false;
    X509Ptr hostX509(host.getX509());
    X509Ptr rootX509(root.getX509());
    const ASN1_OCTET_STRING *named = hostX509 ? X509_get0_authority_key_id(hostX509.get()) : nullptr;
    const std::vector<unsigned char> id = rootX509 ? keyIdentifierOf(rootX509.get()) : std::vector<unsigned char>();
    ERR_clear_error();
    return named && !id.empty() && static_cast<size_t>(ASN1_STRING_length(named)) == id.size() &&
           std::memcmp(ASN1_STRING_get0_data(named), id.data(), id.size()) == 0;
}

// Stores `issued` in `storageName` with its key linked by the certificate's
// metadata: a root's in the service's own key folder, a host's in the
// frontend user's resource key storage. Whatever fails after the
// certificate was stored is undone, so that the next refresh issues it
// again.
int store(const char *storageName, const IssuedCertificate &issued, bool isRoot)
{
    CertificateStorage::StorageHandle storage = CertificateStorage::open(storageName);
    const int certIndex = CertificateStorage::addCertificate(storage, issued.certificate);
    if (certIndex < 0) {
        VRTTLS_LOG(error, "Cannot store certificate \"%s\": %d") % issued.certificate.getSubjectName() % certIndex;
        return -1;
    }
    auto undo = [&] { CertificateStorage::removeCertificate(storage, issued.certificate); };
    const int keyIndex = isRoot ? ServiceKeys().add(issued.privateKey)
                                : onUsersResourceKeys([&issued](KeyStorage &keys) {
                                      SecContainer key = issued.privateKey;
                                      return keys.Add(key);
                                  });
    if (keyIndex < 0) {
        VRTTLS_LOG(error, "Cannot add key container: %d") % keyIndex;
        undo();
        return -1;
    }
    const int written =
        CertificateStorage::setKeyMetadata(storage, certIndex, isRoot ? TLS_CA : TLS_RES, keyIndex, "",
                                           keyNameFor(issued.certificate.getSubjectName()), "");
    if (written < 0) {
        VRTTLS_LOG(error, "Cannot write key metadata: %d") % written;
        if (isRoot)
            ServiceKeys().remove(keyIndex);
        else
            onUsersResourceKeys([keyIndex](KeyStorage &keys) { return keys.Del(keyIndex); });
        undo();
        return -1;
    }
    return 0;
}

// The frontend user's local root, validity ignored; false when it has none.
bool findAccountRoot(Certificate &root)
{
    const CertificateStorage::StorageHandle roots = CertificateStorage::open(kRootStorageName);
    return CertificateStorage::findCertificate(roots, root, kLocalRootName, "", true);
}

// Writes the root's certificate to its copy in `user`'s folder, with that
// user's rights, unless the copy already holds it. False after an error
// line when it could not be written.
bool publishRoot(const std::string &user, const Certificate &root, const std::string &path)
{
    // A certificate file of a few kilobytes: anything larger is not ours.
    constexpr size_t kCopyLimit = 64 * 1024;
    const std::string pem = root.getPem();
    int error = 0;
    {
        const utils::UserFiles files(user);
        if (!files.ok())
            return false;
        std::string present;
        if (vrt::settings::readRegularFile(path, present, kCopyLimit, nullptr) && present == pem)
            return true;
        const vrt::settings::ReplaceFileResult written = vrt::settings::replaceFile(path, pem, 0644, nullptr);
        if (written.stage != vrt::settings::ReplaceFileResult::done)
            error = written.error != 0 ? written.error : EIO;
    }
    if (error != 0)
        VRTTLS_LOG(error, "Cannot write the local root certificate to \"%s\": %s") % path % std::strerror(error);
    return error == 0;
}

} // namespace

std::string localRootCopyPath(const std::string &home)
{
    return home + "/.vrt/cert/" + kLocalRootName + ".pem";
}

int readCertificateKey(const KeyStorage::key_param &params, SecContainer &container)
{
    const bool token = params.storage_type >= DEVICE_PKCS11 && params.storage_type <= DEVICE_PATH_STORAGE;
    return loadKeyContainer(params, params.storage_type, "", token ? params.fqcn : std::to_string(params.index),
                            container);
}

ServiceKeys::ServiceKeys() : folder(VrtParamsStruct().key_dir)
{
    // Inside a user's scope the thread holds that user's rights: the
    // service's keys are never reached from there, whatever asked.
    if (vrt::UserRights::current() != ::geteuid()) {
        VRTTLS_LOG(error, "The service's key folder \"%s\" is not used while acting for a user") % folder;
        return;
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        VRTTLS_LOG(error, "Cannot make the service's key folder \"%s\": %s") % folder % std::strerror(errno);
        return;
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        VRTTLS_LOG(error, "The service's key folder \"%s\" is not a folder that the service alone may change") %
            folder;
        return;
    }
    storage.reset(KeyStorage::OpenServiceOwn(TLS_CA));
}

ServiceKeys::~ServiceKeys() = default;

int ServiceKeys::add(const SecContainer &key)
{
    if (!storage)
        return -1;
    SecContainer copy = key;
    const int index = storage->Add(copy);
    if (index < 0)
        return -1;
    // The slot and its file were renamed into place: they reach the disk
    // with their folders' entries, or a root stored beside them would name
    // a key lost in a crash.
    for (const std::string &path : {folder + "/" + vrt::indexToString(index), folder}) {
        const vrt::UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!dir.ok() || ::fsync(dir.get()) != 0) {
            VRTTLS_LOG(error, "Cannot flush \"%s\" to the disk: %s") % path % std::strerror(errno);
            storage->Del(index);
            return -1;
        }
    }
    return index;
}

int ServiceKeys::read(int index, SecContainer &key)
{
    return storage ? storage->Get(key, index, -1) : vrt::keystorage::kStorageNotOpened;
}

int ServiceKeys::remove(int index)
{
    return storage ? storage->Del(index) : -1;
}

CertificateCreator::CertificateCreator(long validityDays) : _validityDays(validityDays) {}

int CertificateCreator::createRootCertificate(const std::string &commonName)
{
    VRTTLS_LOG(debug, "createRootCertificate: %s") % commonName;
    const IssuedCertificate root = generateCa(commonName, drawSerialNumber(), _validityDays);
    return store(kRootStorageName, root, true);
}

int CertificateCreator::createUserCertificate(const std::string &hostName)
{
    VRTTLS_LOG(debug, "createUserCertificate: %s") % hostName;
    Certificate root;
    CertificateStorage::StorageHandle roots = CertificateStorage::open(kRootStorageName);
    if (!CertificateStorage::findCertificate(roots, root, kLocalRootName, "", true))
        return -1;
    const KeyStorage::key_param params = CertificateStorage::getKeyParamsForCert(roots, root);
    if (params.index < 0 && params.fqcn.empty()) {
        VRTTLS_LOG(error, "Cannot get private key for certificate \"%s\"") % root.getSubjectName();
        return -1;
    }
    SecContainer rootKey;
    // Only the service's own key folder holds the root's key: a key the
    // metadata places anywhere else signs nothing here.
    const int loaded = params.storage_type == TLS_CA && params.index >= 0 ? ServiceKeys().read(params.index, rootKey)
                                                                          : kKeyNotLoaded;
    if (loaded < 0) {
        VRTTLS_LOG(error, "Cannot get private key for certificate \"%s\": %s") % root.getSubjectName() %
            vrt::messages::error_string(loaded);
        return -1;
    }
    const IssuedCertificate host = issue(hostName, drawSerialNumber(), root, rootKey, _validityDays);
    if (!host.certificate.hasCertificate())
        return -1;
    return store(kHostStorageName, host, false);
}

int CertificateCreator::deleteCertificate(const std::string &commonName, bool isRoot)
{
    VRTTLS_LOG(debug, "deleteCertificate: %s") % commonName;
    CertificateStorage::StorageHandle storage = CertificateStorage::open(isRoot ? kRootStorageName : kHostStorageName);
    Certificate certificate;
    if (!CertificateStorage::findCertificate(storage, certificate, commonName, "", true))
        return -1;
    const KeyStorage::key_param params = CertificateStorage::getKeyParamsForCert(storage, certificate);
    // The key of a removed certificate goes with it: nothing else names it.
    // A root's goes from the service's own key folder only, a host's from
    // the frontend user's resource keys, where they are made; and only when
    // the slot holds that very key: the slot of metadata gone stale, or
    // changed behind the service's back, may hold another root's key (the
    // service's key folder serves every account's root).
    SecContainer key;
    const int read = namedKey(params, isRoot, key);
    const bool ownKey = read > 0 && keyMatches(certificate, key);
    const int removed = CertificateStorage::removeCertificate(storage, certificate);
    if (removed < 0)
        return removed;
    if (ownKey) {
        if (isRoot)
            ServiceKeys().remove(params.index);
        else
            onUsersResourceKeys([&params](KeyStorage &keys) { return keys.Del(params.index); });
    } else if (read > 0) {
        VRTTLS_LOG(warning, "The key in slot %d, which the metadata of \"%s\" names, is not that certificate's: "
                            "it is left where it is") %
            params.index % commonName;
    }
    return removed;
}

void CertificateCreator::refreshCertificate(const std::string &commonName, bool isRoot)
{
    Certificate certificate;
    bool found = false;
    RootKey key = RootKey::kServices;
    {
        CertificateStorage::StorageHandle storage =
            CertificateStorage::open(isRoot ? kRootStorageName : kHostStorageName);
        found = CertificateStorage::findCertificate(storage, certificate, commonName, "", true);
        if (found && isRoot)
            key = rootKeyOf(storage, certificate);
    }
    // A root is not judged while the service's key folder cannot be used:
    // it could not be replaced either.
    if (key == RootKey::kUnknown)
        return;
    if (found && key == RootKey::kServices && isStillValid(certificate) && (isRoot || namesStoredRoot(certificate)))
        return;
    if (found)
        deleteCertificate(commonName, isRoot);
    if (isRoot)
        createRootCertificate(commonName);
    else
        createUserCertificate(commonName);
}

void CertificateCreator::refreshRootCertificate()
{
    VRTTLS_LOG(debug, "");
    Certificate before;
    findAccountRoot(before);
    refreshCertificate(kLocalRootName, true);
    Certificate root;
    if (!findAccountRoot(root))
        return;
    const std::string user = CmdHandler::instance().getFrontendUserName();
    // Makes the account's folders, with its rights, when they are missing.
    const Personals account(user, "");
    if (account.home.empty())
        return;
    const std::string copy = localRootCopyPath(account.home);
    publishRoot(user, root, copy);
    if (before.hasCertificate() && before == root)
        return;
    // Browsers that trust an older root (another account's too, before
    // each had its own) must stop trusting it: said once, when the root
    // that replaces it is made.
    CmdHandler::instance().sendErrorMessage(
        (boost::format("A new local root certificate \"%s\" (serial number %s) was made for your account: import "
                       "it from \"%s\" into your browsers and other HTTPS clients, and remove from them any older "
                       "\"%s\", which the TLS service no longer uses") %
         kLocalRootName % root.getSerialNumber() % copy % kLocalRootName)
            .str(),
        REPLY_TLS_ERROR);
}

void CertificateCreator::refreshUserCertificate(const std::string &hostName)
{
    VRTTLS_LOG(debug, "");
    refreshCertificate(hostName, false);
}

bool CertificateCreator::removeSharedRoots()
{
    bool removedAny = false;
    CertificateStorage::StorageHandle roots = CertificateStorage::openSharedLocalRoots();
    for (const Certificate &root : CertificateStorage::getCertificates(roots)) {
        if (root.getSubjectName() != kLocalRootName)
            continue;
        const KeyStorage::key_param params = CertificateStorage::getKeyParamsForCert(roots, root);
        const RootKey key = rootKeyOf(roots, root);
        if (key == RootKey::kElsewhere)
            VRTTLS_LOG(warning, "The local root of serial number %s has no key in the service's key folder (key "
                                "storage type %d, index %d): it is taken out of \"%s\", and each account gets a "
                                "local root of its own at its next GUI turn") %
                root.getSerialNumber() % params.storage_type % params.index % kRootStorageName;
        else
            VRTTLS_LOG(warning, "The local root of serial number %s was trusted for every account: it is taken out of "
                                "\"%s\" %s, and each account gets a local root of its own at its next GUI turn") %
                root.getSerialNumber() % kRootStorageName %
                (key == RootKey::kServices ? "with its key"
                                           : "(its key stays while the service's key folder cannot be used)");
        const int removed = CertificateStorage::removeCertificate(roots, root);
        if (removed < 0) {
            VRTTLS_LOG(error, "Cannot remove the local root of serial number %s: %d") % root.getSerialNumber() %
                removed;
            continue;
        }
        // The key was made from whatever seed the generator held then (one
        // user's, in older versions): nothing may sign with it again.
        if (key == RootKey::kServices && ServiceKeys().remove(params.index) != 0)
            VRTTLS_LOG(error, "Cannot remove the key of the local root of serial number %s") % root.getSerialNumber();
        removedAny = true;
    }
    return removedAny;
}

} // namespace crypto_utils
