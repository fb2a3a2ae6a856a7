// The certificate commands: import into a store (9), delete by index or by
// filter (10), and the format test a front end runs before an import. User
// and access-server certificates are written here, in the user's process;
// the system's root and CRL stores change only through the VPN service's
// configuration socket.
#include "certs/cert_processor.h"
#include "certs/certificate_viewer.h"
#include "config/cfg_command.h"
#include "config/secret_text.h"
#include "hui/cert_binding.h"
#include "hui/codes.h"
#include "hui/helpers.h"
#include "hui/hui.h"
#include "log/log.h"
#include "settings/personals.h"
#include "utils/utils.h"
#include "hui/result_codes.h"

#include <crypto/p7b.h>
#include <crypto/x509cert.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <exception>
#include <memory>

namespace UserInterface {

namespace {

// Both commands first reduce the parameter bag to a user, a store kind and either a path or a list
// of indices, refuse another user's name through mayActFor, and then branch on the store kind.
// Import sends a CRL's path or a CA certificate's base64 text with putConfigCommand, and gives the
// other kinds to a CertProcessor made by processorFor. Deletion turns filters into indices and
// removes them one by one, through that processor or through the service. The format test changes
// no store: it tries one encoding after another until one parses.
constexpr int kEntryNotFound = -1039;
constexpr int kNoCaCertificate = -1800;
constexpr int kNoPurposeInBundle = -1;

const std::string kBeginCert = "-----BEGIN CERTIFICATE-----";
const std::string kEndCert = "-----END CERTIFICATE-----";

struct StoreKind {
    const char *text;
    CertStorage::CertType type;
};

constexpr StoreKind kStoreKinds[] = {
    {"user", CertStorage::CT_USER},
    {"as", CertStorage::CT_AS},
    {"ca", CertStorage::CT_CA},
    {"crl", CertStorage::CT_CRL},
};

// The match is exact, so "CA" or an empty text finds nothing. The type is then left as it was, and
// both handlers answer kInvalidParameters on false.
bool storeKindOf(const std::string &text, CertStorage::CertType &type)
{
    for (const auto &k : kStoreKinds)
        if (text == k.text) {
            type = k.type;
            return true;
        }
    return false;
}

// A user named in the bag may be another one only for root: the stores of
// other users are not the caller's to change.
bool mayActFor(const std::string &named, const std::string &own)
{
    return named.empty() || named == own || Personals::IsRoot();
}

bool isCa(crypto::x509Cert &certificate)
{
    return CertificateViewer(certificate.getDer()).isCA();
}

// The file holds a CA certificate: as the one certificate it is, or among
// the certificates of its bundle.
bool holdsCaCertificate(const std::vector<char> &bytes)
{
    // A file that loads as one certificate is judged on that certificate alone; the bundle reading
    // below is reached only when this load fails.
    crypto::x509Cert single;
    if (single.load(bytes))
        return isCa(single);
    std::vector<char> der = bytes;
    // The bundle is loaded from DER, so PEM text is converted first and other bytes pass through
    // unchanged. A conversion that yields nothing is caught by the empty check before the load.
    if (vrt::isInPemFormat(bytes)) {
        const std::vector<uint8_t> converted = pemToDer(std::string(bytes.begin(), bytes.end()));
        der.assign(converted.begin(), converted.end());
    }
    crypto::p7b bundle;
    if (der.empty() || !bundle.load(der) || !bundle.isValid()) {
        vrt::log::debug("Cannot load certificates chain from p7b container");
        return false;
    }
    for (const auto &c : bundle.getCerts())
        if (c && isCa(*c))
            return true;
    return false;
}

// Only the first PEM block of a file that holds several is sent.
std::string rootCertText(const std::vector<char> &bytes)
{
    // Both branches give base64 without armour: DER bytes are encoded here, while a PEM body is
    // base64 already and only loses its markers and line ends.
    if (!vrt::isInPemFormat(bytes))
        return vrt::config::base64Encode(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    const std::string text(bytes.begin(), bytes.end());
    const size_t from = text.find(kBeginCert) + kBeginCert.size();
    const size_t to = text.find(kEndCert, from);
    std::string body = text.substr(from, to == std::string::npos ? std::string::npos : to - from);
    // The order matters: with the lone line feeds erased first, no "\r\n" pair would be left to
    // match and the carriage returns would stay in the body.
    eraseAll(body, "\r\n");
    eraseAll(body, "\n");
    return body;
}

// A processor over another user's stores owns that user's context.
std::shared_ptr<CertProcessor> processorFor(const std::string &user, CertStorage::CertType type)
{
    struct Owned {
        // Declared before the processor, so it is destroyed after it.
        Context context;
        CertProcessor processor;
    };
    auto owned = std::make_shared<Owned>();
    owned->context.username = user;
    owned->processor.ctx = PContext(owned->context);
    owned->processor.certType = type;
    owned->processor.protocol = 4;
    // The aliasing constructor returns a pointer to the processor that shares ownership of the
    // whole Owned block, so the context lives until the last copy of the pointer is gone.
    return std::shared_ptr<CertProcessor>(owned, &owned->processor);
}

// ---- format tests over the file's bytes ----

struct BioFree {
    // Frees a whole chain, which the base64 filter pushed over a memory BIO needs; for a single
    // BIO it is the same as a plain free.
    void operator()(BIO *b) const { BIO_free_all(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

BioPtr memoryBio(const std::vector<char> &bytes)
{
    // The BIO reads the vector's memory in place without copying it, so the bytes must outlive the
    // BIO.
    return BioPtr(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

// Takes ownership of a parse result and reduces it to yes or no. The parse has already run when
// the body starts, so clearing the error queue drops what a failed attempt left there, and the
// next attempt starts with an empty queue.
template <class T, void (*Free)(T *)>
bool parsed(T *object)
{
    ERR_clear_error();
    if (!object)
        return false;
    Free(object);
    return true;
}

// filterFailed is set only when the base64 filter cannot be created, which lets the caller tell
// that from a file that is simply not such a certificate.
bool isBareBase64Certificate(const std::vector<char> &bytes, bool &filterFailed)
{
    BIO *filter = BIO_new(BIO_f_base64());
    if (!filter) {
        filterFailed = true;
        return false;
    }
    // BIO_push returns the filter, the head of the chain, so this one pointer owns the memory BIO
    // too.
    BioPtr chain(BIO_push(filter, BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()))));
    return parsed<X509, X509_free>(d2i_X509_bio(chain.get(), nullptr));
}

} // namespace

int HUI::AddCertHandler(ParameterBag &bag, bool)
{
    return certfile::guardedImport([&]() -> int {
        std::string user, path;
        // An import that names no store goes to the CA store. When an id is repeated in the bag,
        // the last value counts.
        CertStorage::CertType kind = CertStorage::CT_CA;
        for (const auto &p : bag.strings) {
            if (p.id == PT_USER_NAME)
                user = p.value;
            else if (p.id == PT_CERT_PATH)
                path = p.value;
            else if (p.id == PT_STORE_KIND && !storeKindOf(p.value, kind))
                return kInvalidParameters;
        }
        if (path.empty() || !mayActFor(user, username))
            return kInvalidParameters;

        // The service acts only for a user that exists and that the sender
        // may speak for: without a name, the engine's own user is meant.
        const std::string owner = user.empty() ? username : user;
        // Only the path travels: the CRL file is neither opened nor checked here.
        if (kind == CertStorage::CT_CRL)
            return putConfigCommand(CFG_IMPORT_CRL, path, owner);

        // A CA file is read and checked in this process, and its content, not its path, goes into
        // the command.
        if (kind == CertStorage::CT_CA) {
            std::vector<char> bytes;
            if (!certfile::readWholeFile(path, bytes))
                return kCertNotLoaded;
            if (!holdsCaCertificate(bytes))
                return kNoCaCertificate;
            return putConfigCommand(CFG_ADD_ROOT_CERT, rootCertText(bytes), owner);
        }

        auto processor = processorFor(owner, kind);
        if (certfile::isBundleName(path)) {
            // Only the user and access-server kinds get this far, so anything but CT_USER means a
            // server certificate.
            const int purpose = kind == CertStorage::CT_USER ? certfile::kClientPurpose : certfile::kServerPurpose;
            const auto cert = certfile::firstWithPurpose(certfile::readBundle(path), purpose);
            if (!cert)
                return kNoPurposeInBundle;
            const std::vector<char> &der = cert->getDer();
            const auto *p = reinterpret_cast<const uint8_t *>(der.data());
            return processor->Add(SecContainer(p, p + der.size()));
        }
        return processor->Add(path, "", -1, "-1", "", "", "", "");
    });
}

// Explicit indices take precedence: filters are then ignored, and a missing store kind means the
// CA store. For example, indices 3 and 5 alone delete from the CA store, while a filter without a
// store kind is refused.
int HUI::DelCertHandler(ParameterBag &bag)
{
    try {
        std::vector<int> indices;
        for (const auto &p : bag.numbers) {
            // A number of another kind refuses the whole command before anything is deleted,
            // whereas unknown text parameters are skipped.
            if (p.id != PT_CERT_INDEX)
                return kInvalidParameters;
            indices.push_back(p.value);
        }
        std::string user;
        bool kindGiven = false;
        CertStorage::CertType kind = CertStorage::CT_CA;
        CertProcessor::FilterList filters;
        for (const auto &p : bag.strings) {
            switch (p.id) {
            case PT_USER_NAME:
                user = p.value;
                break;
            case PT_STORE_KIND:
                if (!storeKindOf(p.value, kind))
                    return kInvalidParameters;
                kindGiven = true;
                break;
            case PT_SERVER_CN:
                filters.emplace_back(FT_SUBJECT_CN, p.value);
                break;
            case PT_SERVER_O:
                filters.emplace_back(FT_SUBJECT_ORG, p.value);
                break;
            case PT_ISSUER_CN:
                filters.emplace_back(FT_ISSUER_CN, p.value);
                break;
            case PT_ISSUER_O:
                filters.emplace_back(FT_ISSUER_ORG, p.value);
                break;
            case PT_CERT_VALID:
                filters.emplace_back(FT_VALID, p.value);
                break;
            case PT_CERT_EXPIRED:
                filters.emplace_back(FT_EXPIRED, p.value);
                break;
            default:
                break;
            }
        }
        if (!mayActFor(user, username))
            return kInvalidParameters;

        auto processor = processorFor(user.empty() ? username : user, kind);
        if (indices.empty()) {
            if (!kindGiven || filters.empty())
                return kInvalidParameters;
            if (processor->fillInfoList(filters) < 1)
                return kEntryNotFound;
            indices = processor->getFilteredIndicies();
        }
        return deleteCertsByIndicies(processor, indices);
    } catch (...) {
        return kCommandFailed;
    }
}

// Goes through all the indices even after a failure and returns the first non-zero result: 0, -5,
// 0, -7 gives -5. An empty list gives 0.
int HUI::deleteCertsByIndicies(std::shared_ptr<CertProcessor> processor, const std::vector<int> &indices)
{
    int first = 0;
    for (int index : indices) {
        const int r = deleteCertByIndex(processor, index);
        if (first == 0)
            first = r;
    }
    return first;
}

int HUI::deleteCertByIndex(std::shared_ptr<CertProcessor> processor, int index)
{
    switch (processor->certType) {
    case CertStorage::CT_CA:
        // Root changes the CA store directly; any other user has to ask the service.
        if (Personals::IsRoot())
            return processor->Del(index);
        return putConfigCommand(CFG_DELETE_ROOT_CERT, index, username);
    case CertStorage::CT_CRL:
        return putConfigCommand(CFG_DELETE_CRL, index, username);
    case CertStorage::CT_AS:
        return putConfigCommand(CFG_DELETE_SERVER_CERT, index, username);
    // Of the kinds storeKindOf can give, only the user store comes here; it needs no service.
    default:
        return processor->Del(index);
    }
}

bool HUI::checkCertFormat(const std::string &path)
{
    std::vector<char> bytes;
    // A certificate, a bundle or a CRL: the largest of them, a CRL, bounds it.
    const bool readable = certfile::readWholeFile(path, bytes, vrt::bounded::kRevocationList);
    // The name, not the content, decides whether the file is tested as a bundle.
    if (certfile::isBundleName(path)) {
        if (readable) {
            BioPtr in = memoryBio(bytes);
            PKCS7 *bundle = in ? d2i_PKCS7_bio(in.get(), nullptr) : nullptr;
            ERR_clear_error();
            if (bundle) {
                const int type = OBJ_obj2nid(bundle->type);
                STACK_OF(X509) *certs = nullptr;
                // The member of the union d to read depends on the type, so the type is tested
                // before the member is touched. Other PKCS#7 types leave certs null and count as
                // holding no certificate.
                if (type == NID_pkcs7_signed && bundle->d.sign)
                    certs = bundle->d.sign->cert;
                else if (type == NID_pkcs7_signedAndEnveloped && bundle->d.signed_and_enveloped)
                    certs = bundle->d.signed_and_enveloped->cert;
                // Computed before the free because certs belongs to the bundle and dies with it.
                const bool any = certs && sk_X509_num(certs) > 0;
                PKCS7_free(bundle);
                if (!any)
                    vrt::log::error("Failed to read certificate .p7b");
                return any;
            }
        }
        // Reached when the file was not readable above or did not parse as DER. Here a certificate
        // with the client purpose is required, while a DER bundle passes with any certificate.
        if (certfile::firstWithPurpose(certfile::readBundle(path), certfile::kClientPurpose))
            return true;
        vrt::log::error("Failed to read certificate .p7b");
        return false;
    }

    if (!readable)
        return false;
    {
        BioPtr in = memoryBio(bytes);
        if (in && parsed<X509, X509_free>(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr)))
            return true;
    }
    bool filterFailed = false;
    if (isBareBase64Certificate(bytes, filterFailed))
        return true;
    // Without the filter the base64 test gave no verdict on the file, so the check ends here
    // instead of going on to the other formats.
    if (filterFailed) {
        vrt::log::error(".cer: Failed to read certificate in BIO");
        return false;
    }
    // The formats still untried, in order: a DER certificate, a DER CRL, a PEM CRL. Each attempt
    // gets a new BIO because the previous parse has consumed the data of its own.
    for (int attempt = 0; attempt < 3; ++attempt) {
        BioPtr in = memoryBio(bytes);
        if (!in) {
            vrt::log::error(attempt == 0 ? ".cer: Failed to read certificate in BIO"
                                         : "Failed to read certificate or crl BIO");
            return false;
        }
        const bool found = attempt == 0   ? parsed<X509, X509_free>(d2i_X509_bio(in.get(), nullptr))
                           : attempt == 1 ? parsed<X509_CRL, X509_CRL_free>(d2i_X509_CRL_bio(in.get(), nullptr))
                                          : parsed<X509_CRL, X509_CRL_free>(
                                                PEM_read_bio_X509_CRL(in.get(), nullptr, nullptr, nullptr));
        if (found)
            return true;
    }
    vrt::log::error("Failed to read certificate or crl");
    return false;
}

} // namespace UserInterface
