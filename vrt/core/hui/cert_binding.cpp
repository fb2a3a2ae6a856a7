/*
 * Reads certificates from files and ties a user certificate in a store to a key container. Both
 * the bundle reader and the key certificate reader get their bytes from readWholeFile, and a
 * bundle's certificates are then sifted by purpose. Storing goes in two steps, the certificate
 * first and then the binding by its index; the `created` flag carried between them decides whether
 * a failed binding may delete the entry. Failures come back as false, an empty result or a
 * negative code.
 */
#include "hui/cert_binding.h"

#include "certs/cert_processor.h"
#include "certs/cert_storage.h"
#include "certs/certificate_viewer.h"
#include "hui/helpers.h"
#include "hui/result_codes.h"
#include "log/log.h"
#include "utils/utils.h"

#include <crypto/p7b.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <list>

namespace UserInterface::certfile {

bool readWholeFile(const std::string &path, std::vector<char> &out, size_t limit)
{
    // The path is followed as the user gave it; only the file it ends at
    // must be a regular one.
    if (const int result = vrt::bounded::readBoundedFile(path, limit, out, true)) {
        // Other failures pass without a message here, so a caller that wants one logs its own, as
        // readBundle does.
        if (result == vrt::bounded::kTooLarge || result == vrt::bounded::kChanged)
            vrt::log::error("The file %s is not read: %s") % path % vrt::bounded::refusal(result, limit);
        return false;
    }
    return true;
}

std::list<std::shared_ptr<crypto::x509Cert>> readBundle(const std::string &path)
{
    std::vector<char> bytes;
    if (!readWholeFile(path, bytes)) {
        vrt::log::error("Cannot read content of the file %s") % path;
        return {};
    }
    // The bundle is loaded from DER, so PEM text is decoded in place first; text that decodes to
    // nothing leaves `bytes` empty and is refused below before the load.
    if (vrt::isInPemFormat(bytes)) {
        const std::vector<uint8_t> der = pemToDer(std::string(bytes.begin(), bytes.end()));
        bytes.assign(der.begin(), der.end());
    }
    crypto::p7b bundle;
    if (bytes.empty() || !bundle.load(bytes)) {
        vrt::log::error("Cannot load p7b content from file %s") % path;
        return {};
    }
    return bundle.getCerts();
}

bool isBundleName(const std::string &path)
{
    const size_t dot = path.rfind('.');
    // The npos test must come first, because compare throws when its start lies past the end. The
    // match is case-sensitive: "a.P7B" and "a.p7b.bak" are both read as plain files.
    return dot != std::string::npos && path.compare(dot, std::string::npos, ".p7b") == 0;
}

bool hasPurpose(crypto::x509Cert &certificate, int purpose)
{
    return CertificateViewer(certificate.getDer()).hasPurpose(purpose);
}

std::shared_ptr<crypto::x509Cert> firstWithPurpose(const std::list<std::shared_ptr<crypto::x509Cert>> &certificates,
                                                   int purpose)
{
    // Null entries are skipped, since hasPurpose needs a certificate to refer to.
    for (const auto &c : certificates)
        if (c && hasPurpose(*c, purpose))
            return c;
    return nullptr;
}

int keyCertificateBytes(const std::string &path, bool pemBlockOnly, std::vector<char> &out)
{
    // A bundle without a client certificate never touches `out`; cleared here, it reaches the
    // empty test at the end instead of passing a caller's old bytes.
    out.clear();
    if (isBundleName(path)) {
        if (const auto cert = firstWithPurpose(readBundle(path), kClientPurpose))
            out = cert->getDer();
    } else {
        if (!readWholeFile(path, out))
            return kCertNotLoaded;
        if (pemBlockOnly) {
            std::string text(out.begin(), out.end());
            const std::string block =
                vrt::substr_between(text, "-----BEGIN CERTIFICATE-----", "-----END CERTIFICATE-----", true);
            // Without such a block the file's bytes stay as read, so a DER file still works in
            // this mode.
            if (!block.empty()) {
                const std::string trimmed = vrt::trim(block, " \t\n\r");
                out.assign(trimmed.begin(), trimmed.end());
            }
        }
    }
    if (out.empty()) {
        vrt::log::error("Cannot load user certificate");
        return kCertNotLoaded;
    }
    return 0;
}

std::string nextContainerName(const std::string &name)
{
    std::string next = name;
    // '9' is left out because raising it would give ':'. Repeated calls go "work8", "work9",
    // "work91", "work92"; an empty name becomes "1".
    if (!next.empty() && next.back() >= '0' && next.back() <= '8')
        ++next.back();
    else
        next += '1';
    return next;
}

int storeCertificate(CertProcessor &processor, const std::vector<char> &certificate, bool &created)
{
    // The store answers a certificate it holds with that entry's index: an
    // entry that was there before is the user's, never this command's to
    // remove.
    std::list<int> before;
    {
        // The indexes must be listed before the Add, as afterwards a new entry looks like an old
        // one. The inner block closes this handle before the Add runs.
        std::unique_ptr<CertStorage, void (*)(CertStorage *)> store(CertStorage::Open(processor.ctx,
                                                                                      processor.certType),
                                                                    CertStorage::Close);
        if (store)
            store->List(before);
    }
    const auto *p = reinterpret_cast<const uint8_t *>(certificate.data());
    const int index = processor.Add(SecContainer(p, p + certificate.size()));
    // With 0, 1 and 2 listed before, index 3 is new, index 1 was already there, and a negative
    // code never counts as created.
    created = index >= 0 && std::find(before.begin(), before.end(), index) == before.end();
    return index;
}

int bindStoredCertificate(CertProcessor &processor, int index, bool created, const std::string &pin,
                          int storageType, const std::string &fqcn, const std::string &device,
                          const std::string &name, const std::string &password)
{
    const int bound =
        processor.Add(std::string(), pin, storageType, fqcn, device, name, password, vrt::indexToString(index));
    // kAlreadyExists is spared from the failure path, so an existing binding still returns the
    // certificate's index.
    if (bound < 0 && bound != kAlreadyExists) {
        vrt::log::debug("Failed to bind certificate and key");
        if (created)
            processor.Del(index);
        return bound;
    }
    return index;
}

int storeBoundCertificate(CertProcessor &processor, const std::vector<char> &certificate, const std::string &pin,
                          int storageType, const std::string &fqcn, const std::string &device,
                          const std::string &name, const std::string &password)
{
    bool created = false;
    const int index = storeCertificate(processor, certificate, created);
    // Nothing was stored, so there is nothing to bind or take back.
    if (index < 0)
        return index;
    return bindStoredCertificate(processor, index, created, pin, storageType, fqcn, device, name, password);
}

int guardedImport(const std::function<int()> &body)
{
    try {
        return body();
    } catch (const std::exception &e) {
        vrt::log::error("Failed to import cert: %s") % e.what();
        return kCommandFailed;
    } catch (...) {
        // Something thrown that is no std::exception has no text to log, so only the code tells of
        // it.
        return kCommandFailed;
    }
}

} // namespace UserInterface::certfile
