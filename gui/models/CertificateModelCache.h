// The certificate model's remembered check results. A status or CRL-status
// cell costs a walk over every stored CRL of each issuer of the chain, with
// a signature check per CRL; a view repaints the column row by row. The
// answers depend on the CRL store, the CA store, the general settings and
// the clock, so they are kept only while none of these changed: the kernel
// tells of every slot added, removed or rewritten in the two stores and of
// every write in the settings folder (inotify, read before each answer, so
// a change made a moment ago is seen), and every answer is dropped at the
// next time at which a CRL or a certificate of the stores starts or stops
// being current. Under the same watch the two stores are read once for all
// the rows, not once per cell.
#pragma once

#include "certs/cert_processor.h"
#include "models/FolderWatch.h"

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CertStatusCache {
public:
    struct Codes {
        std::optional<int> status;  // the Status column's verification code
        std::optional<int> crl;     // the CRL-status column's code
        std::optional<int> revoked; // the revocation re-check's code
    };

    // The folders whose changes make every answer stale: the CRL and CA
    // stores (their slot folders too) and the folder of the general
    // settings file.
    CertStatusCache(std::string crlStore, std::string caStore, std::string settingsFolder);
    // The cache over the stores that `ctx`'s user reads.
    static std::unique_ptr<CertStatusCache> ofStores(PContext &ctx);
    ~CertStatusCache();
    CertStatusCache(const CertStatusCache &) = delete;
    CertStatusCache &operator=(const CertStatusCache &) = delete;

    // The code `field` of a stored certificate: the remembered one, or
    // compute()'s, which is kept unless the stores changed meanwhile. `ctx`
    // reads the stores when the answers are started afresh; `rowTimes` are
    // the validity limits of the certificates the answers are about.
    template <class Compute>
    int remembered(int storageIndex, std::optional<int> Codes::*field, PContext &ctx,
                   const std::vector<int64_t> &rowTimes, Compute compute)
    {
        if (const std::optional<int> known = at(storageIndex, ctx, rowTimes).*field)
            return *known;
        const uint64_t before = epoch_;
        const int value = compute();
        Codes &entry = at(storageIndex, ctx, rowTimes);
        if (epoch_ == before)
            entry.*field = value;
        return value;
    }
    void clear();

    // The CRL and CA stores as read when the answers were last started
    // afresh, for the checks to read instead of the stores while no change
    // came; null without a watch (the checks then read the stores).
    std::shared_ptr<const UserInterface::CertProcessor::StoresReading> stores(PContext &ctx,
                                                                             const std::vector<int64_t> &rowTimes);

    // Whether the kernel watches the folders; without that nothing is kept.
    bool watching() const { return watch_.active(); }

    // The clock; tests move it.
    std::time_t (*now)() = [] { return std::time(nullptr); };

private:
    // The entry of a stored certificate, after dropping everything that a
    // change of the stores or of the time may have made wrong.
    Codes &at(int storageIndex, PContext &ctx, const std::vector<int64_t> &rowTimes);
    bool changed();
    void restart(PContext &ctx, const std::vector<int64_t> &rowTimes);

    std::string crlStore_, caStore_, settingsFolder_;
    FolderWatch watch_;
    bool started_ = false;
    int64_t validUntil_ = 0;
    uint64_t epoch_ = 0;
    std::map<int, Codes> codes_;
    std::shared_ptr<const UserInterface::CertProcessor::StoresReading> stores_;
};
