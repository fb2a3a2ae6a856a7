// The certificate model's tests work on the real storages of the user root
// (the CA and CRL storages under /etc/vrt, the user's under /root), each test
// inside its own mount namespace with fresh folders there.
#pragma once

#include "certs/cert_chain.h"
#include "certs/cert_processor.h"
#include "certs/cert_storage.h"
#include "keystorage/context.h"
#include "log/log.h"

#include "cert_stores.h"
#include "pki_chains.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <list>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace cpfx {

using UserInterface::CertProcessor;
using UserInterface::CertProps;

using vrt::test::readBytes;
using vrt::test::rootContext;
using vrt::test::sec;
using vrt::test::addRaw;
using vrt::test::importCa;
using vrt::test::makeStorageFolders;

template <class Bytes>
VrtSecContainer vsec(const Bytes &b)
{
    VrtSecContainer out;
    out.assign(reinterpret_cast<const uint8_t *>(b.data()), b.size());
    return out;
}

inline std::vector<char> chars(const SecContainer &s) { return std::vector<char>(s.begin(), s.end()); }

// The chain fixtures (GOST keys); "" when openssl has no GOST.
inline const std::string &chains()
{
    static const std::string dir = (vrt::log::reset_external_logger(), vrt::test::chainFixtures("chains"));
    return dir;
}

inline std::vector<char> chainFile(const std::string &name) { return readBytes(chains() + "/" + name); }

// A DER PKCS#7 bundle of the named chain certificates, in order.
inline std::vector<char> bundleOf(const std::string &dir, const std::vector<std::string> &names)
{
    vrt::test::TempDir tmp;
    std::vector<std::string> args{"crl2pkcs7", "-nocrl", "-outform", "DER", "-out", tmp.file("b.p7b")};
    for (const auto &n : names)
        args.insert(args.end(), {"-certfile", dir + "/" + n + ".pem"});
    if (vrt::test::runOpenssl(args).status != 0)
        return {};
    return readBytes(tmp.file("b.p7b"));
}


inline void writeGeneralSettings(const std::string &json)
{
    std::ofstream("/etc/vrt/settings-general.json") << json;
}

inline CertProcessor processor(CertStorage::CertType type)
{
    CertProcessor p;
    p.ctx = PContext(rootContext());
    p.certType = type;
    return p;
}

// The slot indexes in the order the storage lists them (not sorted).
inline std::vector<int> listed(CertStorage::CertType type)
{
    PContext ctx(rootContext());
    std::unique_ptr<CertStorage> storage(CertStorage::Open(ctx, type));
    std::list<int> indexes;
    if (storage)
        storage->List(indexes);
    return std::vector<int>(indexes.begin(), indexes.end());
}

inline size_t positionOf(const std::vector<int> &order, int index)
{
    return static_cast<size_t>(std::find(order.begin(), order.end(), index) - order.begin());
}


// Runs the body with fresh /etc/vrt and /root; its expectations count.
inline void isolated(const std::function<void()> &body)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root and mount namespaces";
    auto withFolders = [&] {
        makeStorageFolders();
        body();
    };
    ASSERT_EQ(0, vrt::test::runIsolated({"/etc/vrt", "/root"}, withFolders, 0755, false));
}

#define CPFX_NEED_CHAINS()                                                                                            \
    do {                                                                                                               \
        if (cpfx::chains().empty())                                                                                    \
            GTEST_SKIP() << "openssl without GOST";                                                                    \
    } while (0)

} // namespace cpfx
