// The certificate model's Status and CRL-status columns over 100 user
// certificates whose issuer has published 50 current CRLs, beside OpenSSL
// verifying the same certificates with CRL checks (X509_verify_cert, every
// file loaded once). Two passes of the model: a repaint, where the model
// answers from the results it remembers while the stores and the time allow;
// and the first display after a refresh (…_cold), which starts from nothing:
// the model's answers and every remembered CRL decoding and signature check
// are dropped before each pass.
#include "models/CertificateModel.h"

#include "Executor.h"
#include "certs/cert_processor.h"
#include "cert_model_pki.h"
#include "cert_stores.h"
#include "connection_random.h"
#include "ossl_gost.h"
#include "test_util.h"

#include "cert_stores_fixture.h"

#include <benchmark/benchmark.h>

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <semaphore.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

// Also the number of rows a pass reads, so guiStatusColumns refuses to run unless the model lists
// exactly this many.
constexpr int kCerts = 100;
// All of these come from the intermediate; the root's own CRL is added to them, which makes 51 in
// the stores.
constexpr int kCrls = 50;

template <class T, void (*Free)(T *)>
struct Deleter {
    // The free function is a template argument, so the smart pointers carry no extra state.
    // unique_ptr does not call it for null.
    void operator()(T *p) const { Free(p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using CrlPtr = std::unique_ptr<X509_CRL, Deleter<X509_CRL, X509_CRL_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;

std::string fixture(const std::string &name)
{
    return vrt::test::certModelPki() + "/" + name;
}

// Gives null both for a file that cannot be opened and for one that does not parse; pki() tests
// the result once for all its inputs.
X509Ptr readCert(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "r");
    X509Ptr cert(f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr);
    if (f)
        std::fclose(f);
    return cert;
}

KeyPtr readKey(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "r");
    KeyPtr key(f ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr);
    if (f)
        std::fclose(f);
    return key;
}

template <class T>
std::vector<char> der(T *object, int (*encode)(const T *, unsigned char **))
{
    // A null output pointer makes the encoder allocate the buffer itself, which is why it is
    // released with OPENSSL_free. A failed encoding gives an empty vector.
    unsigned char *out = nullptr;
    const int n = encode(object, &out);
    std::vector<char> bytes(out, out + (n > 0 ? n : 0));
    OPENSSL_free(out);
    return bytes;
}

std::vector<char> der(X509 *cert)
{
    return der(cert, i2d_X509);
}

std::vector<char> der(X509_CRL *crl)
{
    return der(crl, i2d_X509_CRL);
}

bool addExtension(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX ctx;
    // The issuer is in the context because the "keyid" form of the authority key identifier is
    // copied from the issuer's certificate.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    // X509_add_ext stores a copy, so the extension is freed here whether or not it was added;
    // freeing null does nothing.
    const bool ok = ext && X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    return ok;
}

// The files of both sides, made in this process with the fixture's keys.
struct Pki {
    X509Ptr root, inter;
    CrlPtr rootCrl;
    std::vector<X509Ptr> users;
    std::vector<CrlPtr> crls;
    // Set only after the last CRL is signed. While it is false the other members may be empty or
    // partly filled and must not be used.
    bool ok = false;
};

const Pki &pki()
{
    // Runs once, and a failure is remembered as well: later callers get the same object with ok
    // false. Both sides read these objects, so they judge identical certificates and CRLs.
    static Pki p = [] {
        Pki out;
        if (vrt::test::certModelPki().empty() || !bench::opensslGostReady() || !vrt::test::seedConnectionRandom())
            return out;
        out.root = readCert(fixture("root.pem"));
        out.inter = readCert(fixture("inter.pem"));
        const KeyPtr interKey = readKey(fixture("inter.key"));
        const KeyPtr userKey = readKey(fixture("user.key"));
        const EVP_MD *md = bench::gostDigest("md_gost12_256");
        FILE *f = std::fopen(fixture("rootCrl.pem").c_str(), "r");
        out.rootCrl.reset(f ? PEM_read_X509_CRL(f, nullptr, nullptr, nullptr) : nullptr);
        if (f)
            std::fclose(f);
        if (!out.root || !out.inter || !interKey || !userKey || !md || !out.rootCrl)
            return out;
        // One reading of the clock serves every date below, so the certificates and CRLs agree
        // with each other.
        std::time_t now = std::time(nullptr);
        for (int i = 0; i < kCerts; ++i) {
            X509Ptr cert(X509_new());
            // The encoded version is one less than its name: 2 means X.509 v3, which extensions
            // require. In the CRLs below, 1 likewise means v2.
            X509_set_version(cert.get(), 2);
            // Serial numbers run from 0x1000 to 0x1063, so no two certificates of this issuer
            // share one.
            ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 0x1000 + i);
            X509_NAME *name = X509_NAME_new();
            const std::string cn = "Bench User " + std::to_string(i);
            X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(cn.c_str()),
                                       -1, -1, 0);
            // The name is copied into the certificate, so the local one is freed straight away.
            X509_set_subject_name(cert.get(), name);
            X509_NAME_free(name);
            X509_set_issuer_name(cert.get(), X509_get_subject_name(out.inter.get()));
            // Valid from one day ago until 365 days ahead, so the dates alone cannot make a
            // certificate fail during the run.
            X509_time_adj_ex(X509_getm_notBefore(cert.get()), -1, 0, &now);
            X509_time_adj_ex(X509_getm_notAfter(cert.get()), 365, 0, &now);
            X509_set_pubkey(cert.get(), userKey.get());
            // Extensions go in before signing, because the signature covers them. The first one
            // that fails stops the chain and leaves ok false.
            const bool extended =
                addExtension(cert.get(), out.inter.get(), NID_basic_constraints, "CA:FALSE") &&
                addExtension(cert.get(), out.inter.get(), NID_key_usage, "critical,digitalSignature") &&
                addExtension(cert.get(), out.inter.get(), NID_ext_key_usage, "clientAuth") &&
                addExtension(cert.get(), out.inter.get(), NID_authority_key_identifier, "keyid") &&
                addExtension(cert.get(), out.inter.get(), NID_crl_distribution_points,
                             "URI:http://crl.model.test/inter.crl");
            if (!extended || X509_sign(cert.get(), interKey.get(), md) <= 0)
                return out;
            out.users.push_back(std::move(cert));
        }
        for (int i = 0; i < kCrls; ++i) {
            CrlPtr crl(X509_CRL_new());
            X509_CRL_set_version(crl.get(), 1);
            X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(out.inter.get()));
            // Each CRL is a minute older than the one before: the first was issued 3600 seconds
            // ago, the last 3600 + 60 * 49 = 6540. All expire in 30 days, so all 50 are current at
            // once, and none lists a revoked certificate.
            ASN1_TIME *last = X509_time_adj_ex(nullptr, 0, -3600 - 60 * i, &now);
            ASN1_TIME *next = X509_time_adj_ex(nullptr, 30, 0, &now);
            // The set1 calls copy the times, so the two allocated by X509_time_adj_ex are freed
            // here.
            X509_CRL_set1_lastUpdate(crl.get(), last);
            X509_CRL_set1_nextUpdate(crl.get(), next);
            ASN1_TIME_free(last);
            ASN1_TIME_free(next);
            if (X509_CRL_sign(crl.get(), interKey.get(), md) <= 0)
                return out;
            out.crls.push_back(std::move(crl));
        }
        out.ok = true;
        return out;
    }();
    return p;
}

} // namespace

// Root's stores filled once: the two CAs, the certificates, the CRLs.
bool certificateStoresReady()
{
    // The static keeps the outcome, success or failure, so the stores are filled at most once per
    // process and a second caller adds no duplicates.
    static const bool ready = [] {
        const Pki &p = pki();
        if (!p.ok)
            return false;
        // The folders come first, since the imports below write into them. A negative result from
        // any import ends the filling and is reported as not ready.
        vrt::test::makeStorageFolders();
        for (X509 *ca : {p.root.get(), p.inter.get()})
            if (vrt::test::importCa(der(ca)) < 0)
                return false;
        for (const auto &cert : p.users)
            if (vrt::test::addRaw(CertStorage::CT_USER, der(cert.get())) < 0)
                return false;
        // The root's CRL covers the intermediate, while the CRLs after it cover the user
        // certificates.
        if (vrt::test::addRaw(CertStorage::CT_CRL, der(p.rootCrl.get())) < 0)
            return false;
        for (const auto &crl : p.crls)
            if (vrt::test::addRaw(CertStorage::CT_CRL, der(crl.get())) < 0)
                return false;
        return true;
    }();
    return ready;
}

namespace {

// Shared body of both model benchmarks; cold decides whether remembered results are dropped before
// each timed pass.
void guiStatusColumns(benchmark::State &state, bool cold)
{
    if (!certificateStoresReady()) {
        state.SkipWithError("no GOST fixtures or stores");
        return;
    }
    // No service is asked: only the model's own reading of the stores.
    vrt::test::TempDir dir;
    Executor::Options options;
    options.engine.commandPeer = dir.file("cmd.soc");
    options.engine.configPeer = dir.file("cfg.soc");
    // Named semaphores are visible to the whole system, so the process id keeps runs apart. The
    // name outlives the process unless unlinked, which is done at the end.
    options.engine.semaphore = "/vrt_gui_bench_" + std::to_string(getpid());
    options.engine.logPath = dir.file("vrt.log");
    options.engine.configPath = dir.file("cfg.xml");
    options.engine.loadCrypto = false;
    options.tlsPeer = dir.file("tls.soc");
    options.tlsOwn = "";
    options.flags = Executor::kNoWorker;
    // Declared before the model, which keeps working through its address, so it is destroyed after
    // the model.
    Executor engine(options);
    CertificateModel model(&engine);
    model.setCheckOnCrl(true);
    model.refresh();
    // The passes below index rows 0 to 99 without checking, and a shorter list would make the
    // timing meaningless.
    if (model.count() != kCerts) {
        state.SkipWithError("the certificates were not listed");
        return;
    }
    // One pass asks for two columns of every row, 200 calls of data(), as painting the whole list
    // would.
    const auto pass = [&] {
        for (int row = 0; row < kCerts; ++row) {
            const QModelIndex at = model.index(row, 0);
            benchmark::DoNotOptimize(model.data(at, CertificateModel::Status));
            benchmark::DoNotOptimize(model.data(at, CertificateModel::StatusCRL));
        }
    };
    // The text of the first row's status becomes the report label, so a reader can see which
    // verdict was being timed.
    const QString valid = model.data(model.index(0, 0), CertificateModel::Status).toString();
    // An untimed pass fills the remembered results, so the repaint variant does not count the
    // first, expensive reading.
    pass();
    for (auto _ : state) {
        if (cold) {
            // Both the model's answers and the checks remembered by CertProcessor have to go, or
            // the pass would be only partly cold. The clock is stopped, so listing the
            // certificates again is not counted.
            state.PauseTiming();
            model.refresh();
            UserInterface::CertProcessor::forgetRememberedChecks();
            state.ResumeTiming();
        }
        pass();
    }
    state.SetLabel(valid.toStdString());
    state.SetItemsProcessed(state.iterations() * kCerts);
    sem_unlink(options.engine.semaphore.c_str());
}

void BM_gui_cert_status_columns_100x50(benchmark::State &state)
{
    guiStatusColumns(state, false);
}

void BM_gui_cert_status_columns_100x50_cold(benchmark::State &state)
{
    guiStatusColumns(state, true);
}

// Verifies each user certificate through the intermediate to the root, with a new context for
// each, and reuses the store built before the loop.
void BM_ossl_cert_status_columns_100x50(benchmark::State &state)
{
    const Pki &p = pki();
    if (!p.ok) {
        state.SkipWithError("no GOST fixtures");
        return;
    }
    X509_STORE *store = X509_STORE_new();
    // The store takes its own reference to each object, so freeing it later leaves those in pki()
    // intact.
    X509_STORE_add_cert(store, p.root.get());
    X509_STORE_add_crl(store, p.rootCrl.get());
    for (const auto &crl : p.crls)
        X509_STORE_add_crl(store, crl.get());
    // The first flag alone checks only the end certificate; the second extends the check to the
    // whole chain, which is why the root's CRL is needed too.
    X509_STORE_set_flags(store, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
    // The intermediate is offered only as a chain link, so trust still rests on the root.
    // sk_X509_free releases the stack but not the certificate in it.
    STACK_OF(X509) *untrusted = sk_X509_new_null();
    sk_X509_push(untrusted, p.inter.get());
    int failures = 0;
    for (auto _ : state) {
        for (const auto &cert : p.users) {
            X509_STORE_CTX *ctx = X509_STORE_CTX_new();
            X509_STORE_CTX_init(ctx, store, cert.get(), untrusted);
            // Refusals are counted and reported after the loop, so that a run which verified
            // nothing cannot pass as a fast one.
            failures += X509_verify_cert(ctx) != 1;
            X509_STORE_CTX_free(ctx);
        }
    }
    if (failures)
        state.SkipWithError("OpenSSL refused the certificates");
    sk_X509_free(untrusted);
    X509_STORE_free(store);
    state.SetItemsProcessed(state.iterations() * kCerts);
}

// Each model benchmark is followed by the OpenSSL one. The last registration runs the same
// function under a second name, giving the cold variant its own partner.
BENCHMARK(BM_gui_cert_status_columns_100x50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ossl_cert_status_columns_100x50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gui_cert_status_columns_100x50_cold)->Unit(benchmark::kMillisecond);
// OpenSSL keeps nothing between passes: its cold pass is its only one.
BENCHMARK(BM_ossl_cert_status_columns_100x50)->Name("BM_ossl_cert_status_columns_100x50_cold")->Unit(benchmark::kMillisecond);

} // namespace
