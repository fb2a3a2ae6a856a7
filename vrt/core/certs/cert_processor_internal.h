// What the certificate model's source files share: error codes, storage
// handles that close themselves, byte conversions and the loaders of the
// newer tunnel protocol library's certificate objects.
#pragma once

#include "certs/cert_processor.h"
#include "certs/cert_processor_match.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace crypto {
class x509Cert;
class p7b;
} // namespace crypto

namespace UserInterface::detail {

constexpr int kUnknownError = -14;
constexpr int kInvalidParameters = -22;
constexpr int kStorageError = -1008;
constexpr int kServerCertInvalid = -1017;
constexpr int kCertExpired = -1023;
constexpr int kNoRootChain = -1024;
constexpr int kCertRevoked = -1025;
constexpr int kCheckFailed = -1026;
constexpr int kKeyUsage = -1027;
constexpr int kInvalidCert = -1203;
constexpr int kCrlNotFound = -1210;
constexpr int kCrlNotYetValid = -1211;
constexpr int kCrlOutdated = -1212;
constexpr int kCrlInvalid = -1213;
constexpr int kCrlRootNotFound = -1214;
constexpr int kCaExpired = -1220;
constexpr int kCaInvalid = -1221;
constexpr int kCaRevoked = -1222;

// The positive answers of checkCertAgainstCrl.
constexpr int kCrlCheckRevoked = 1030;
constexpr int kCrlCheckBadCert = 1203;
constexpr int kCrlCheckBadCrl = 1213;

constexpr int64_t kSecondsPerDay = 86400;

struct StorageCloser {
    void operator()(CertStorage *s) const { CertStorage::Close(s); }
};
using StorageHandle = std::unique_ptr<CertStorage, StorageCloser>;

inline StorageHandle openStorage(PContext &ctx, CertStorage::CertType type)
{
    return StorageHandle(CertStorage::Open(ctx, type));
}

template <class Out, class In>
Out convertBytes(const In &in)
{
    const auto *p = reinterpret_cast<const typename Out::value_type *>(in.data());
    return Out(p, p + in.size());
}

template <>
inline VrtSecContainer convertBytes<VrtSecContainer, std::string>(const std::string &in)
{
    VrtSecContainer out;
    out.assign(reinterpret_cast<const uint8_t *>(in.data()), in.size());
    return out;
}

template <>
inline VrtSecContainer convertBytes<VrtSecContainer, SecContainer>(const SecContainer &in)
{
    VrtSecContainer out;
    out.assign(in.data(), in.size());
    return out;
}

inline SecContainer toSec(const std::vector<char> &v)
{
    const auto *p = reinterpret_cast<const unsigned char *>(v.data());
    return SecContainer(p, p + v.size());
}
inline SecContainer toSec(const std::string &s)
{
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    return SecContainer(p, p + s.size());
}
inline std::vector<char> toChars(const SecContainer &s) { return convertBytes<std::vector<char>>(s); }

// A certificate (DER, else PEM), or null. Never throws.
std::shared_ptr<crypto::x509Cert> loadCertificate(const std::vector<char> &bytes);
// A DER bundle, or null. Never throws.
std::unique_ptr<crypto::p7b> loadBundle(const std::vector<char> &bytes);
// loadBundle of a root chain, decoded once under the caller's reading of
// the stores (`reading` may be null); callers only read the bundle.
std::shared_ptr<crypto::p7b> loadChainBundle(const CertProcessor::StoresReading *reading,
                                             const std::vector<char> &bytes);

// The grace after a CRL's nextUpdate that the settings allow, in seconds.
int64_t graceSeconds(uint32_t days);

// The CRL's signature verifies with the certificate's public key.
bool crlSignedBy(const std::vector<char> &crl, crypto::x509Cert &issuer);
// The bytes are a CRL (DER or PEM).
bool crlLoads(const std::vector<char> &crl);
// parseCrl on plain bytes.
CertProps crlProps(const std::vector<char> &crl);
// The memo of CRL facts and signature checks: its bounds, and how many CRLs
// and bytes it holds now.
size_t crlMemoMaxEntries();
size_t crlMemoMaxBytes();
std::pair<size_t, size_t> crlMemoLoad();

// The CRL storage's slots (index, bytes): CRLs are public, so they are read
// into plain bytes, not into wiped copies of megabytes.
using CrlSlots = std::vector<std::pair<int, std::vector<char>>>;
// CRLList on plain bytes.
CrlSlots crlSlots(PContext &ctx, bool onlyValid);

// The bytes of each readable slot of the CA storage, in list order.
std::vector<std::string> readCaSlots(CertStorage &storage);
// The first certificate of each slot that is a bundle, with its subject.
std::vector<std::pair<VrtDn, std::shared_ptr<crypto::x509Cert>>> caSubjectsOf(const std::vector<std::string> &slots);

// The CA storage's slots as one operation sees them: read on first need and
// then kept, so that a verification reads the storage once and all its
// steps judge by the same reading.
class CaStorageReading {
public:
    // With `stores`, both storages are as the caller read them.
    explicit CaStorageReading(PContext &ctx, const CertProcessor::StoresReading *stores = nullptr)
        : ctx_(ctx), stores_(stores)
    {
        if (stores_) {
            adopt(stores_->cas);
            certs_ = stores_->caSubjects;
            parsed_ = true;
        }
    }
    // Slots this operation has just read (the root list it filled).
    void adopt(const std::vector<std::string> &slots);
    const std::vector<std::string> &slots();
    // The CRL storage's slots (crlSlots), from the caller's reading if any.
    CrlSlots crls(bool onlyValid);
    // The first certificate of each slot whose subject is `name`.
    std::vector<std::shared_ptr<crypto::x509Cert>> caCertsNamed(const VrtDn &name);
    // The caller's reading of both storages, null when there is none.
    const CertProcessor::StoresReading *reading() const { return stores_; }

private:
    PContext &ctx_;
    const CertProcessor::StoresReading *stores_;
    bool read_ = false;
    std::vector<std::string> slots_;
    bool parsed_ = false;
    std::vector<std::pair<VrtDn, std::shared_ptr<crypto::x509Cert>>> certs_;
};

// The newest of a set of CRLs (latest thisUpdate, the last of equals); the
// function name goes into the log line of each CRL passed over.
std::vector<char> newestCrl(const std::vector<const std::vector<char> *> &crls, const char *function);
// fillCrlListForChain with the operation's reading of the CA storage.
int fillCrlList(const SecContainer &chain, std::vector<std::vector<char>> &crls, bool onlyCurrent,
                CaStorageReading &cas);
// The time checks of getCrlStatus(CertProps): 0, -1211 or -1212.
int crlTimeStatus(CertProcessor &p, const CertProps &crlProps);
// getCrlStatus on plain bytes, with the operation's reading of the CA
// storage (which becomes the root list, as the status check renews it).
int crlStatus(CertProcessor &p, const std::vector<char> &crl, CaStorageReading &cas);

} // namespace UserInterface::detail
