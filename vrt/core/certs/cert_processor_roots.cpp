// Root chains: the CA certificates above a certificate, found among the CA
// storage's slots and climbed up to a self-signed CA.
#include "certs/cert_processor.h"
#include "certs/cert_processor_internal.h"

#include "log/log.h"

#include "crypto/p7b.h"
#include "crypto/x509cert.h"

#include <auth/cert.h>
#include <auth/certchain.h>

#include <set>

namespace UserInterface {

using namespace detail;

namespace {

// CA certificates that sign one another without reaching a self-signed CA
// would make the climb endless: it stops at a certificate already on the
// way up, and at this many levels.
constexpr int kMaxChainDepth = 16;

// Finds the issuer of cert among the roots and calls itself for that issuer until a self-signed CA
// is reached. For a certificate signed by B, with B signed by the self-signed A, the inner call
// returns A's bundle and the outer one puts B before it. The certificate itself is not added, and
// an empty result means no chain.
std::vector<char> rootChainOf(CertProcessor &p, const std::vector<char> &cert, std::set<std::vector<char>> &visited,
                              int depth)
{
    // The bytes may be one certificate or a bundle. For a bundle the first certificate stands for
    // the whole.
    auto current = loadCertificate(cert);
    if (!current) {
        auto bundle = loadBundle(cert);
        if (!bundle) {
            vrt::log::error("CertProcessor::getRootForCert() failed to load cert as chain");
            return {};
        }
        if (bundle->getCerts().empty() || !bundle->getCerts().front()->isValid()) {
            vrt::log::error("CertProcessor::getRootForCert() !cur_cert->isValid()");
            return {};
        }
        current = bundle->getCerts().front();
    }
    // Roots that are already there are used as they are, and the storage is read only for an empty
    // list. If it holds no CA slots, the loop below does not run and the result is empty.
    if (p.roots.empty() && p.fillRootList() < 0) {
        vrt::log::info("CertProcessor::getRootForCert() failed to fill root list");
        return {};
    }
    // Noted before the search, so that an issuer equal to this certificate, or to one further
    // down, is recognised as a circle.
    visited.insert(current->getDer());
    // The caller's reading of the stores comes decoded.
    const bool decoded = p.stores && p.roots == p.stores->cas;
    for (size_t i = 0; i < p.roots.size(); ++i) {
        const std::string &root = p.roots[i];
        // Position i must mean the same CA in roots and in caBundles. The comparison of roots with
        // the reading's cas is what allows the shared index.
        std::shared_ptr<crypto::p7b> bundle =
            decoded ? p.stores->caBundles[i] : loadBundle(std::vector<char>(root.begin(), root.end()));
        if (!bundle) {
            vrt::log::info("CertProcessor::getRootForCert() failed to load root p7b");
            continue;
        }
        // A slot without certificates cannot be the issuer: the next is tried.
        if (bundle->getCerts().empty())
            continue;
        const auto &issuer = bundle->getCerts().front();
        // The first CA in slot order that validates the certificate settles the answer. Later
        // slots are not tried, even when the climb from this one ends without a self-signed CA.
        if (!current->validateOn(*issuer))
            continue;
        // Tested before the level limit, so a self-signed CA found on the last permitted level
        // still completes the chain. The slot's bundle is returned whole, with whatever
        // certificates it holds beside the first.
        if (issuer->isSelfSigned())
            return bundle->getBinary();
        const std::vector<char> &issuerDer = issuer->getDer();
        // depth starts at 0, so at depth 15 the sum reaches 16 and the climb does not go higher.
        if (visited.count(issuerDer) || depth + 1 >= kMaxChainDepth) {
            vrt::log::debug("CertProcessor::getRootForCert() CA certificates sign one another, no self-signed CA");
            return {};
        }
        vrt::log::debug("root p7b is not self-signed, searching further to create chain");
        // No lock may be held here, because the inner call takes the same mutex. An empty upper
        // carries the failure down: appendRootChainToCert cannot load a bundle from it and returns
        // empty bytes as well.
        const std::vector<char> upper = rootChainOf(p, issuerDer, visited, depth + 1);
        if (!decoded)
            return p.appendRootChainToCert(issuerDer, upper);
        // The same bytes make the same bundle: one issuer's certificates
        // share it under the caller's reading.
        auto key = std::make_pair(issuerDer, upper);
        {
            // The block ends the lock before the bundle is built. Two threads may then build the
            // same chain, which costs time but changes nothing.
            std::lock_guard<std::mutex> lock(p.stores->chainsLock);
            const auto known = p.stores->appended.find(key);
            if (known != p.stores->appended.end())
                return known->second;
        }
        std::vector<char> full = p.appendRootChainToCert(issuerDer, upper);
        std::lock_guard<std::mutex> lock(p.stores->chainsLock);
        // An entry stored meanwhile by another thread stays. It was built from the same key, so
        // returning the local copy is just as good.
        p.stores->appended.emplace(std::move(key), full);
        return full;
    }
    return {};
}

} // namespace

std::vector<char> CertProcessor::getRootForCert(const std::vector<char> &cert)
{
    // The answer depends on the certificate and the CA slots alone (no
    // clock): under the caller's reading of the stores it is kept there.
    const StoresReading *reading = stores && !roots.empty() && roots == stores->cas ? stores.get() : nullptr;
    // With roots still empty on entry there is no reading to use, and this call neither looks up
    // nor keeps its answer, even though rootChainOf fills the list on the way.
    if (reading) {
        // The lock must end before rootChainOf is called, since that locks the same mutex and a
        // std::mutex cannot be taken twice by one thread.
        std::lock_guard<std::mutex> lock(reading->chainsLock);
        const auto known = reading->chains.find(cert);
        if (known != reading->chains.end())
            return known->second;
    }
    std::set<std::vector<char>> visited;
    std::vector<char> chain = rootChainOf(*this, cert, visited, 0);
    if (reading) {
        std::lock_guard<std::mutex> lock(reading->chainsLock);
        // Empty chains are kept too, so a certificate without a root is not climbed again under
        // this reading.
        reading->chains.emplace(cert, chain);
    }
    return chain;
}

SecContainer CertProcessor::getRootForCert(const SecContainer &cert)
{
    if (cert.empty())
        return {};
    return toSec(getRootForCert(toChars(cert)));
}

std::shared_ptr<crypto::p7b> CertProcessor::getRootBundleForCert(const SecContainer &cert)
{
    if (cert.empty())
        return nullptr;
    const std::vector<char> chain = getRootForCert(toChars(cert));
    if (chain.empty())
        return nullptr;
    // Decided after getRootForCert, because that call may have filled roots and so made them equal
    // to the reading's list.
    const StoresReading *reading = stores && !roots.empty() && roots == stores->cas ? stores.get() : nullptr;
    return loadChainBundle(reading, chain);
}

// A bundle whose first certificate is self-signed comes back unchanged. Otherwise the result is
// built from that first certificate and its root chain, other certificates of the short bundle are
// not carried over, and a missing chain gives an empty result.
SecContainer CertProcessor::getFullChainP7bForShortP7b(const SecContainer &bundleBytes)
{
    auto bundle = loadBundle(toChars(bundleBytes));
    if (!bundle) {
        vrt::log::debug("CertProcessor::getFullChainP7bForShortP7b() failed to load root p7b");
        return {};
    }
    if (bundle->getCerts().empty())
        return {};
    const auto &first = bundle->getCerts().front();
    if (first->isSelfSigned())
        return bundleBytes;
    const std::vector<char> der = first->getDer();
    return toSec(appendRootChainToCert(der, getRootForCert(der)));
}

// cert must be a single certificate and rootChain a bundle. If either cannot be loaded, or the
// joined bundle cannot be built, the result is empty.
std::vector<char> CertProcessor::appendRootChainToCert(const std::vector<char> &cert,
                                                       const std::vector<char> &rootChain)
{
    auto first = loadCertificate(cert);
    if (!first) {
        vrt::log::error("CertProcessor::appendRootChainToCert() failed to load x509 cert");
        return {};
    }
    auto chain = loadBundle(rootChain);
    if (!chain) {
        vrt::log::debug("CertProcessor::appendRootChainToCert() failed to load root p7b");
        return {};
    }
    // The certificate goes in front of its chain because readers of a bundle here take front() as
    // the certificate it is about.
    std::list<std::shared_ptr<crypto::x509Cert>> certs{first};
    for (const auto &c : chain->getCerts())
        certs.push_back(c);
    try {
        crypto::p7b full;
        if (full.load(certs))
            return full.getBinary();
    } catch (const std::exception &e) {
        vrt::log::debug("%s") % e.what();
    }
    vrt::log::debug("CertProcessor::appendRootChainToCert() failed to load full root chain");
    return {};
}

// Compares names: the first root whose first certificate has the wanted issuer as its subject
// wins. The slot's bytes are returned whole, and roots that cannot be read are passed over.
VrtSecContainer CertProcessor::getCaCertByCertIssuer(const VrtDn &issuer)
{
    if (roots.empty() && fillRootList() < 0)
        return {};
    for (const std::string &root : roots) {
        auto bundle = loadBundle(std::vector<char>(root.begin(), root.end()));
        if (!bundle) {
            vrt::log::debug("CertProcessor::getRootForCert() failed to load root p7b");
            continue;
        }
        if (bundle->getCerts().empty())
            continue;
        const auto &cert = bundle->getCerts().front();
        crypto::Description subject, issuerName;
        if (!cert->info(subject, issuerName)) {
            vrt::log::debug("failed to get info from CA cert");
            continue;
        }
        if (CertProps(cert).subject == issuer)
            return convertBytes<VrtSecContainer>(root);
    }
    return {};
}

// Reads the bytes as a chain first and as one certificate only when the chain comes out empty. A
// first certificate that did not parse gives empty properties, with no second attempt.
CertProps CertProcessor::parseRootCert(const SecContainer &bytes)
{
    CertChain chain(bytes, CertChain::Certificates);
    // The unique_ptr takes over the vector that createCertChain returns, which would otherwise
    // have to be deleted on each way out.
    std::unique_ptr<std::vector<Cert>> certs(chain.createCertChain());
    if (certs && !certs->empty()) {
        const Cert &first = certs->front();
        return first.state == PkiProperties::Parsed ? CertProps(first.properties()) : CertProps();
    }
    Cert single(bytes);
    return single.state == PkiProperties::Parsed ? CertProps(single.properties()) : CertProps();
}

CertProps CertProcessor::parseRootCert4(const VrtSecContainer &bytes)
{
    const auto raw = convertBytes<std::vector<char>>(bytes);
    std::shared_ptr<crypto::x509Cert> cert;
    // Bytes that load as a bundle are settled here: a bundle without certificates gives empty
    // properties and is not tried as a single certificate.
    if (auto bundle = loadBundle(raw)) {
        if (bundle->getCerts().empty())
            return {};
        cert = bundle->getCerts().front();
    } else {
        cert = loadCertificate(raw);
        if (!cert) {
            vrt::log::debug("CA Cert not parsed");
            return {};
        }
    }
    crypto::Description subject, issuer;
    if (!cert->info(subject, issuer)) {
        vrt::log::debug("Failed to get info from ca cert");
        return {};
    }
    return CertProps(cert);
}

std::vector<CertProps> CertProcessor::parseRootP7b(const VrtSecContainer &bytes)
{
    std::vector<CertProps> out;
    auto bundle = loadBundle(convertBytes<std::vector<char>>(bytes));
    if (!bundle)
        return out;
    for (const auto &cert : bundle->getCerts()) {
        crypto::Description subject, issuer;
        if (cert->info(subject, issuer)) {
            out.emplace_back(cert);
        } else {
            vrt::log::debug("Failed to get info from ca cert");
            // An unreadable certificate still takes its place, so positions match the bundle: with
            // three certificates and the second unreadable, the result has three elements and the
            // second is empty.
            out.emplace_back();
        }
    }
    return out;
}

} // namespace UserInterface
