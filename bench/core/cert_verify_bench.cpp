// Verification of one leaf under an intermediate CA whose CRL lists 100,000
// certificates: the certificate model's Verify4 (which reads the CA and CRL
// storages on every call) beside OpenSSL's X509_verify_cert with
// X509_V_FLAG_CRL_CHECK_ALL on the same files, parsed once. Both keep the
// decoded CRLs between calls: OpenSSL in its store, the model's libraries by
// the CRL's bytes (with the outcome of its signature check), which it still
// reads and compares on every call; OpenSSL checks the signature every time.
//
// The cold pair is the one that compares the same work: each of its
// verifications runs in a process forked from one made before any CRL was
// looked at, so nothing of it is remembered (the CRL decoded, its signature
// checked) while the process's one-time start-up is done. The warm row is a
// verification of the same leaf right after another, beside the same
// OpenSSL figure.
//
// The storages live under /etc/vrt: the program gives itself a private
// mount namespace with a tmpfs there (root only), so the machine's folders
// stay untouched.
#include "certs/cert_chain.h"
#include "certs/cert_processor.h"
#include "keystorage/context.h"
#include "log/log.h"

#include "connection_random.h"
#include "ossl_gost.h"
#include "pki_chains.h"
#include "test_util.h"

#include <benchmark/benchmark.h>

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace {

constexpr size_t kRevoked = 100000;

std::vector<char> readBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

SecContainer sec(const std::vector<char> &v)
{
    const auto *p = reinterpret_cast<const unsigned char *>(v.data());
    return SecContainer(p, p + v.size());
}

struct Fixture {
    std::string error; // empty when ready
    std::string dir;
    std::string bigCrl;
    Context ctx{"root"};
    SecContainer leaf;
    // The cold verifier: a byte written to `ask` makes it fork a process
    // that verifies once and answers on `answer` {seconds, verdict}.
    int ask = -1, answer = -1;
};

// Never returns: serves cold verifications until the benchmark exits.
[[noreturn]] void serveColdVerifications(Fixture &fx, int ask, int answer)
{
    UserInterface::CertProcessor p;
    p.ctx = PContext(fx.ctx);
    p.certType = CertStorage::CT_USER;
    char c;
    while (read(ask, &c, 1) == 1) {
        const pid_t child = fork();
        if (child == 0) {
            const auto start = std::chrono::steady_clock::now();
            const int verdict = p.Verify4(fx.leaf, true);
            const double report[2] = {
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                static_cast<double>(verdict)};
            _exit(write(answer, report, sizeof report) == static_cast<ssize_t>(sizeof report) ? 0 : 1);
        }
        if (child < 0) {
            const double failed[2] = {0, -1};
            if (write(answer, failed, sizeof failed) < 0)
                _exit(1);
        } else {
            waitpid(child, nullptr, 0);
        }
    }
    _exit(0);
}

bool startColdVerifier(Fixture &fx)
{
    UserInterface::CertProcessor p;
    p.ctx = PContext(fx.ctx);
    p.certType = CertStorage::CT_USER;
    // The process's start-up (libraries, providers), without the CRL.
    if (p.Verify4(fx.leaf, false) != 0)
        return false;
    int askPipe[2], answerPipe[2];
    if (pipe2(askPipe, O_CLOEXEC) != 0 || pipe2(answerPipe, O_CLOEXEC) != 0)
        return false;
    const pid_t server = fork();
    if (server < 0)
        return false;
    if (server == 0) {
        close(askPipe[1]);
        close(answerPipe[0]);
        serveColdVerifications(fx, askPipe[0], answerPipe[1]);
    }
    close(askPipe[0]);
    close(answerPipe[1]);
    fx.ask = askPipe[1];
    fx.answer = answerPipe[0];
    return true;
}

bool privateEtcVrt()
{
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    mkdir("/etc/vrt", 0755);
    return mount("tmpfs", "/etc/vrt", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") == 0;
}

const Fixture &fixture()
{
    static Fixture *f = [] {
        auto *fx = new Fixture;
        vrt::log::options().threshold = 3; // the per-call debug lines are not measured
        vrt::test::seedConnectionRandom();
        fx->dir = vrt::test::chainFixtures("chains");
        if (fx->dir.empty()) {
            fx->error = "openssl without GOST";
            return fx;
        }
        fx->bigCrl = fx->dir + "/interCrlLarge.der";
        if (!std::filesystem::exists(fx->bigCrl) &&
            !vrt::test::makeLargeCrl(fx->dir, "inter", kRevoked, fx->bigCrl)) {
            fx->error = "cannot make the CRL";
            return fx;
        }
        if (!privateEtcVrt()) {
            fx->error = "needs root for a private /etc/vrt";
            return fx;
        }
        for (const char *d : {"/etc/vrt/cert/ca", "/etc/vrt/cert/crl"})
            std::filesystem::create_directories(d);
        PContext ctx(fx->ctx);
        for (const char *ca : {"root", "inter"}) {
            vrt::CertChain chain(ctx, sec(readBytes(fx->dir + "/" + ca + ".der")), CertStorage::CT_CA);
            chain.Store();
        }
        for (const std::string &crl : {fx->bigCrl, fx->dir + "/rootCrl.der"}) {
            vrt::CertChain chain(ctx, sec(readBytes(crl)), CertStorage::CT_CRL);
            chain.Store();
        }
        fx->leaf = sec(readBytes(fx->dir + "/leaf.der"));
        if (!startColdVerifier(*fx))
            fx->error = "the leaf does not verify";
        return fx;
    }();
    return *f;
}

void BM_core_cert_verify_crl100k(benchmark::State &state)
{
    const Fixture &fx = fixture();
    if (!fx.error.empty()) {
        state.SkipWithError(fx.error.c_str());
        return;
    }
    for (auto _ : state) {
        double report[2] = {0, -1};
        if (write(fx.ask, "v", 1) != 1 || read(fx.answer, report, sizeof report) != static_cast<ssize_t>(sizeof report) ||
            report[1] != 0) {
            state.SkipWithError("the cold verification failed");
            return;
        }
        state.SetIterationTime(report[0]);
    }
}
BENCHMARK(BM_core_cert_verify_crl100k)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_core_cert_verify_crl100k_warm(benchmark::State &state)
{
    const Fixture &fx = fixture();
    if (!fx.error.empty()) {
        state.SkipWithError(fx.error.c_str());
        return;
    }
    UserInterface::CertProcessor p;
    p.ctx = PContext(const_cast<Context &>(fx.ctx));
    p.certType = CertStorage::CT_USER;
    if (p.Verify4(fx.leaf, true) != 0) {
        state.SkipWithError("the leaf does not verify");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(p.Verify4(fx.leaf, true));
}
BENCHMARK(BM_core_cert_verify_crl100k_warm)->Unit(benchmark::kMillisecond);

template <class T, void (*Free)(T *)>
struct Deleter {
    void operator()(T *p) const { Free(p); }
};
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;

CertPtr loadCert(const std::string &path)
{
    const std::vector<char> der = readBytes(path);
    const auto *p = reinterpret_cast<const unsigned char *>(der.data());
    return CertPtr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

X509_CRL *loadCrl(const std::string &path)
{
    const std::vector<char> der = readBytes(path);
    const auto *p = reinterpret_cast<const unsigned char *>(der.data());
    return d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size()));
}

void BM_ossl_cert_verify_crl100k(benchmark::State &state)
{
    const Fixture &fx = fixture();
    if (!fx.error.empty() || !bench::opensslGostReady()) {
        state.SkipWithError(fx.error.empty() ? "OpenSSL without GOST" : fx.error.c_str());
        return;
    }
    StorePtr store(X509_STORE_new());
    CertPtr root = loadCert(fx.dir + "/root.der");
    CertPtr inter = loadCert(fx.dir + "/inter.der");
    CertPtr leaf = loadCert(fx.dir + "/leaf.der");
    X509_STORE_add_cert(store.get(), root.get());
    for (const std::string &path : {fx.bigCrl, fx.dir + "/rootCrl.der"}) {
        X509_CRL *crl = loadCrl(path);
        X509_STORE_add_crl(store.get(), crl);
        X509_CRL_free(crl);
    }
    X509_STORE_set_flags(store.get(), X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
    STACK_OF(X509) *untrusted = sk_X509_new_null();
    sk_X509_push(untrusted, inter.get());
    auto verify = [&] {
        X509_STORE_CTX *ctx = X509_STORE_CTX_new();
        X509_STORE_CTX_init(ctx, store.get(), leaf.get(), untrusted);
        const int ok = X509_verify_cert(ctx);
        X509_STORE_CTX_free(ctx);
        return ok;
    };
    if (verify() != 1) {
        sk_X509_free(untrusted);
        state.SkipWithError("OpenSSL does not verify the leaf");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(verify());
    sk_X509_free(untrusted);
}
BENCHMARK(BM_ossl_cert_verify_crl100k)->Unit(benchmark::kMillisecond);

} // namespace
