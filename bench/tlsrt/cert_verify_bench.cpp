// The service's check of an access server's certificate during a handshake
// (chain rebuilt from the storages, CRLs of the server certificate and its
// intermediate, the host name, the installed-certificate look-up) beside
// OpenSSL's X509_verify_cert on a store built once from the same files with
// -crl_check_all and the same host. The storages hold 50 certificates and 5
// CRLs. Needs root: the storages live at their system paths, here on tmpfs
// in a mount namespace of the benchmark's own.
//
// The service remembers successful signature checks by the exact bytes of
// certificate and issuer key; OpenSSL checks both signatures every time.
// The cold pair does the same work on both sides: the received chain parsed
// from its DER on every iteration and, on our side, nothing remembered. The
// warm row is the service verifying a chain it has seen before (the same
// server on every connection), beside the same OpenSSL figure.
#include "CryptoUtils/Certificate.h"
#include "CryptoUtils/CertificateUtils.h"
#include "CryptoUtils/SignatureMemory.h"
#include "CryptoUtils/TlsCertificateVerification.h"
#include "certs/cert_storage.h"
#include "test_util.h"
#include "tls_pki.h"

#include <benchmark/benchmark.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cmd_handler_double.h"

namespace {

constexpr int kFillers = 40;

std::string readText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Self-signed certificates of other names that fill the storages.
std::string fillerDir()
{
    return vrt::test::sharedFixtureDir("cert_verify_bench", [](const std::string &dir) {
        if (vrt::test::runOpenssl({"genpkey", "-algorithm", "gost2012_256", "-pkeyopt", "paramset:A", "-out",
                                   dir + "/filler.key"})
                .status != 0)
            return false;
        for (int i = 0; i < kFillers; ++i) {
            const std::string n = std::to_string(i);
            if (vrt::test::runOpenssl({"req", "-x509", "-new", "-key", dir + "/filler.key", "-subj",
                                       "/CN=Filler " + n, "-days", "3650", "-outform", "DER", "-out",
                                       dir + "/filler" + n + ".der"})
                    .status != 0)
                return false;
        }
        return true;
    });
}

struct World {
    bool ready = false;
    std::string error;
    const vrt::test::TlsPki *pki = nullptr;

    World()
    {
        pki = vrt::test::tlsPki();
        const std::string fillers = pki ? fillerDir() : "";
        if (fillers.empty()) {
            error = "openssl cannot make GOST certificates here";
            return;
        }
        if (getuid() != 0 || unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            error = "needs root and a mount namespace";
            return;
        }
        for (const char *dir : {"/etc/vrt", "/root"}) {
            mkdir(dir, 0755);
            if (mount("tmpfs", dir, "tmpfs", 0, "mode=0755") != 0) {
                error = "cannot mount tmpfs";
                return;
            }
        }
        for (const char *dir : {"/etc/vrt/cert", "/etc/vrt/cert/ca", "/etc/vrt/cert/tlsca", "/etc/vrt/cert/crl"})
            mkdir(dir, 0755);
        vrt::test::setFrontendUserName("root");
        // 50 certificates: 32 in "ROOT", 18 in "VarmondeTLSClientServer".
        add(CertStorage::CT_CA, pki->der("root256"));
        add(CertStorage::CT_CA, pki->der("inter256"));
        for (int i = 0; i < kFillers; ++i)
            add(i < 30 ? CertStorage::CT_CA : CertStorage::CT_AS, fillers + "/filler" + std::to_string(i) + ".der");
        for (const char *name : {"server512", "server2001", "client256", "client512", "client2001", "server256",
                                 "rsa", "root512"})
            add(CertStorage::CT_AS, pki->der(name));
        for (const char *name : {"inter256Crl", "root256Crl", "root512Crl", "inter512Crl", "root2001Crl"})
            add(CertStorage::CT_CRL, pki->der(name));
        ready = error.empty();
    }

    void add(CertStorage::CertType type, const std::string &path)
    {
        std::unique_ptr<CertStorage> storage(CertStorage::Open("root", type));
        const std::string der = readText(path);
        const auto *bytes = reinterpret_cast<const unsigned char *>(der.data());
        if (!storage || storage->Add(SecContainer(bytes, bytes + der.size()), nullptr) < 0)
            error = "cannot store " + path;
    }

    static World &instance()
    {
        static World world;
        return world;
    }
};

struct ChainBytes {
    std::vector<char> leaf, intermediate;
};

ChainBytes chainBytes(const vrt::test::TlsPki &pki)
{
    auto bytes = [](const std::string &path) {
        const std::string text = readText(path);
        return std::vector<char>(text.begin(), text.end());
    };
    return {bytes(pki.der("server256")), bytes(pki.der("inter256"))};
}

crypto_utils::ReceivedChain receivedChain(const ChainBytes &bytes)
{
    return {{}, crypto_utils::Certificate(bytes.leaf), {crypto_utils::Certificate(bytes.intermediate)}};
}

void serverCertVerify(benchmark::State &state, bool warm)
{
    World &world = World::instance();
    if (!world.ready) {
        state.SkipWithError(world.error.c_str());
        return;
    }
    crypto_utils::TlsCertificateVerification verification(std::make_shared<crypto_utils::CertificateUtils>());
    verification.setCrlParams({true, 0});
    verification.setServerHost("res.test");
    const ChainBytes bytes = chainBytes(*world.pki);
    const crypto_utils::ReceivedChain seen = receivedChain(bytes);
    crypto_utils::forgetRememberedSignatures();
    verification.verify(seen);
    for (auto _ : state) {
        if (warm) {
            verification.verify(seen);
        } else {
            crypto_utils::forgetRememberedSignatures();
            verification.verify(receivedChain(bytes));
        }
    }
}

void BM_tls_server_cert_verify(benchmark::State &state) { serverCertVerify(state, false); }
BENCHMARK(BM_tls_server_cert_verify)->Unit(benchmark::kMicrosecond);

void BM_tls_server_cert_verify_warm(benchmark::State &state) { serverCertVerify(state, true); }
BENCHMARK(BM_tls_server_cert_verify_warm)->Unit(benchmark::kMicrosecond);

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

X509Ptr readCertificate(const std::string &path)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(path.c_str(), "r"), BIO_free);
    return X509Ptr(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr, X509_free);
}

void BM_ossl_server_cert_verify(benchmark::State &state)
{
    World &world = World::instance();
    if (!world.ready) {
        state.SkipWithError(world.error.c_str());
        return;
    }
    const auto &pki = *world.pki;
    // Parsing a certificate through the service loads the GOST engine, as
    // the service has it when it verifies.
    crypto_utils::Certificate::fromFile(pki.pem("root256"));
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
    X509Ptr root = readCertificate(pki.pem("root256"));
    X509_STORE_add_cert(store.get(), root.get());
    for (const char *name : {"inter256Crl", "root256Crl", "root512Crl", "inter512Crl", "root2001Crl"}) {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(pki.pem(name).c_str(), "r"), BIO_free);
        X509_CRL *crl = bio ? PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr) : nullptr;
        if (crl) {
            X509_STORE_add_crl(store.get(), crl);
            X509_CRL_free(crl);
        }
    }
    X509_STORE_set_flags(store.get(), X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
    const ChainBytes bytes = chainBytes(pki);
    auto parse = [](const std::vector<char> &der) {
        const auto *p = reinterpret_cast<const unsigned char *>(der.data());
        return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
    };
    for (auto _ : state) {
        X509Ptr leaf = parse(bytes.leaf);
        X509Ptr inter = parse(bytes.intermediate);
        std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509) *)>
            untrusted(sk_X509_new_null(), [](STACK_OF(X509) *s) { sk_X509_free(s); });
        sk_X509_push(untrusted.get(), inter.get());
        std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(),
                                                                                X509_STORE_CTX_free);
        X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), untrusted.get());
        X509_VERIFY_PARAM_set1_host(X509_STORE_CTX_get0_param(context.get()), "res.test", 0);
        if (X509_verify_cert(context.get()) != 1) {
            state.SkipWithError(X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.get())));
            return;
        }
    }
}
BENCHMARK(BM_ossl_server_cert_verify)->Unit(benchmark::kMicrosecond);

} // namespace
