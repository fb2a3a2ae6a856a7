/*
 * Takes a certificate or a revocation list from memory, a property set or a file and puts it into
 * the storage of its type. The constructors pass the bytes to Load, which keeps them in items; a
 * file that cannot be read or is empty leaves items empty without an exception, and the failure
 * shows when Store returns -14. Store opens the storage and answers with a slot index or a
 * negative code. The context is kept as a pointer, so it has to outlive the object.
 */
#include "certs/cert_chain.h"

#include "certs/certificate_viewer.h"
#include "log/log.h"
#include "utils/bounded_file.h"

#include "crypto/p7b.h"
#include "crypto/x509cert.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace vrt {

namespace {

constexpr int kUnknownError = -14;
constexpr int kStorageError = -1008;
constexpr int kInvalidCertificate = -1203;

// Lets a unique_ptr give the storage back through CertStorage::Close on every return path of
// Store.
struct StorageCloser {
    void operator()(CertStorage *s) const { CertStorage::Close(s); }
};

} // namespace

CertChain::CertChain(PContext &c, const SecContainer &bytes, CertStorage::CertType type) : certType(type), ctx(&c)
{
    Load(bytes);
}

CertChain::CertChain(PContext &c, PkiProperties &props, CertStorage::CertType type) : certType(type), ctx(&c)
{
    SecContainer copy(props.certData);
    Load(copy);
}

CertChain::CertChain(PContext &c, const std::string &path, CertStorage::CertType type) : certType(type), ctx(&c)
{
    // The file is the context's user's to name: it is read with that user's
    // rights, and a fifo or a device is no certificate file to wait on.
    const vrt::AccountRights owner = vrt::AccountRights::ofName(c.user());
    const vrt::ActingRights acting(owner);
    if (!acting.ok()) {
        vrt::warnNotUsed(path, owner, 0);
        return;
    }
    // A chain file holds a certificate or a bundle of a few; a CRL may be
    // much larger.
    const size_t limit = type == CertStorage::CT_CRL ? vrt::bounded::kRevocationList : vrt::bounded::kCertificate;
    SecContainer bytes;
    if (const int result = vrt::bounded::readBoundedFile(path, limit, bytes, true)) {
        vrt::warnNotRead(path, owner, result, limit);
        log::debug("Failed to read the file \"%s\"") % path;
    } else if (bytes.empty()) {
        log::debug("File is empty \"%s\"") % path;
    } else {
        Load(bytes);
    }
}

int CertChain::LoadCert(const SecContainer &bytes)
{
    // A new load replaces the former content, so items holds one element and Store can work on the
    // front one.
    items.clear();
    items.push_back(bytes);
    return static_cast<int>(items.size());
}

int CertChain::LoadCRL(const SecContainer &bytes)
{
    return LoadCert(bytes);
}

int CertChain::Load(const SecContainer &bytes)
{
    return certType == CertStorage::CT_CRL ? LoadCRL(bytes) : LoadCert(bytes);
}

int CertChain::Store()
{
    if (items.empty()) {
        log::debug("Failed to store - the chain is empty");
        return kUnknownError;
    }
    std::unique_ptr<CertStorage, StorageCloser> storage(CertStorage::Open(*ctx, certType, folders));
    if (!storage) {
        log::error("Failed to open CertStorage of type %d") % static_cast<int>(certType);
        return kStorageError;
    }
    const SecContainer &bytes = items.front();
    switch (certType) {
    case CertStorage::CT_USER:
    case CertStorage::CT_AS: {
        CertificateViewer viewer(bytes.data(), static_cast<unsigned int>(bytes.size()));
        // A user certificate needs the client purpose and a CT_AS one the server purpose;
        // otherwise nothing is stored and -1203 is returned.
        const bool fits = certType == CertStorage::CT_USER ? viewer.hasClientPurpose() : viewer.hasServerPurpose();
        if (!fits)
            return kInvalidCertificate;
        const int index = storage->Find(bytes);
        // A certificate already present keeps its slot and its index is returned, so storing it
        // twice adds no second copy.
        return index >= 0 ? index : storage->Add(bytes, ctx);
    }
    case CertStorage::CT_CA:
        return storeCa(*storage);
    case CertStorage::CT_CRL: {
        CrlViewer crl(bytes.data(), static_cast<unsigned int>(bytes.size()));
        // The lookup goes by the parsed list, not by its bytes, so a match may differ in content;
        // it is overwritten in its slot.
        const int index = storage->Find(crl);
        return index >= 0 ? storage->Replace(index, bytes, ctx) : storage->Add(bytes, ctx);
    }
    default:
        return kUnknownError;
    }
}

// Each CA certificate gets a slot of its own, as a bundle of one.
int CertChain::storeCa(CertStorage &storage)
{
    const SecContainer &bytes = items.front();
    std::vector<char> raw(bytes.data(), bytes.data() + bytes.size());
    std::list<std::shared_ptr<crypto::x509Cert>> certs;
    crypto::p7b input;
    try {
        auto single = std::make_shared<crypto::x509Cert>();
        // The bytes are tried as a single certificate first and as a PKCS#7 bundle second. An
        // exception from either parser counts as unreadable input and ends in -14 below.
        if (single->load(raw))
            certs.push_back(single);
        else if (input.load(raw))
            certs = input.getCerts();
    } catch (const std::exception &) {
        certs.clear();
    }
    std::fill(raw.begin(), raw.end(), 0);
    if (certs.empty())
        return kUnknownError;

    // Stays -1 when no certificate gets as far as the storage. Otherwise it is the outcome for the
    // last CA certificate handled: with CA certificates landing in slots 4 and 5 and a non-CA one
    // between them, the result is 5.
    int result = -1;
    for (const auto &cert : certs) {
        const std::vector<char> &der = cert->getDer();
        CertificateViewer viewer(der);
        if (!viewer.isCA()) {
            crypto::Description subject;
            crypto::Description issuer;
            cert->info(subject, issuer);
            log::debug("Skip adding of non-CA certificate \"%s\" to CA storage") % subject.commonName;
            continue;
        }
        // The search has to use the same one-certificate bundle that Add stores; the bare
        // certificate bytes would be a different encoding from what the slots hold.
        std::list<std::shared_ptr<crypto::x509Cert>> one{cert};
        crypto::p7b bundle;
        if (!bundle.load(one))
            continue;
        const std::vector<char> &binary = bundle.getBinary();
        const SecContainer slot(reinterpret_cast<const unsigned char *>(binary.data()),
                                reinterpret_cast<const unsigned char *>(binary.data()) + binary.size());
        result = storage.Find(slot);
        if (result < 0)
            result = storage.Add(slot, ctx);
    }
    return result;
}

} // namespace vrt
