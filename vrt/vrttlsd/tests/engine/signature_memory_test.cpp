// The chain walk that remembers signature checks against OpenSSL's own walk:
// the same verdict, error, depth and callback calls, with an empty memory
// and with a memory already holding the genuine chains' checks (so a
// tampered or impostor certificate meets remembered namesakes); and the
// server check that uses it, with its memory primed to fool it, against
// `openssl verify -crl_check_all` on the same files.
#include "CryptoUtils/SignatureMemory.h"

#include "CryptoUtils/CertificateUtils.h"
#include "CryptoUtils/TlsCertificateVerification.h"

#include "cert_verify_fixture.h"
#include "test_util.h"

#include <unistd.h>

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace signature_memory_test {

namespace {

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

// Reads a fixture certificate by name. The result is null when the fixture has no path, the file
// does not open or it holds no PEM certificate, so callers check it before use.
X509Ptr load(const std::string &name)
{
    X509Ptr none(nullptr, X509_free);
    const std::string path = vrt::test::pkiFile(name);
    FILE *file = path.empty() ? nullptr : std::fopen(path.c_str(), "r");
    if (!file)
        return none;
    X509 *certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    return X509Ptr(certificate, X509_free);
}

// `name` with the last byte of its signature changed.
X509Ptr tampered(const std::string &name)
{
    X509Ptr original = load(name);
    unsigned char *der = nullptr;
    // With a null `der`, i2d_X509 allocates the buffer itself, which is why it is released with
    // OPENSSL_free below. A certificate that did not load gives length 0 and a null result.
    const int length = original ? i2d_X509(original.get(), &der) : 0;
    if (length <= 0)
        return X509Ptr(nullptr, X509_free);
    // The signature is the last element of a DER certificate, so this flips one signature bit.
    // Names, key, validity and all lengths stay as they were: the certificate still parses and
    // still looks like the genuine one.
    der[length - 1] ^= 0x01;
    // d2i_X509 advances the pointer it is given, so a copy is passed and `der` keeps the address
    // to free.
    const unsigned char *in = der;
    X509 *changed = d2i_X509(nullptr, &in, length);
    OPENSSL_free(der);
    return X509Ptr(changed, X509_free);
}

// Lets the tables name a changed certificate without a fixture file: "server256~tampered" has 18
// characters, the suffix 9, so the first 9, "server256", are loaded and then changed.
X509Ptr certificate(const std::string &name)
{
    const std::string suffix = "~tampered";
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        return tampered(name.substr(0, name.size() - suffix.size()));
    return load(name);
}

// One call of the verify callback. Two walks agree only if all four fields agree, call by call.
struct Call {
    int ok;
    int error;
    int depth;
    std::string subject;
    bool operator==(const Call &other) const
    {
        return ok == other.ok && error == other.error && depth == other.depth && subject == other.subject;
    }
};

// GoogleTest finds this by argument-dependent lookup and uses it to show differing calls readably.
void PrintTo(const Call &c, std::ostream *os)
{
    *os << "(" << c.ok << ", " << X509_verify_cert_error_string(c.error) << ", depth " << c.depth << ", " << c.subject
        << ")";
}

// Keeps its zeros when the context cannot be initialised, which reads as a failed walk without
// callback calls.
struct Outcome {
    int result = 0;
    int error = 0;
    int depth = 0;
    std::vector<Call> calls;
};

// The verify callback is a plain function pointer and cannot capture, so its target is a global.
// It points to a live vector only while X509_verify_cert runs, and two walks must not run at the
// same time.
std::vector<Call> *recording = nullptr;
bool overrule = false; // the callback accepts every problem and lets the walk go on

int record(int ok, X509_STORE_CTX *context)
{
    // OpenSSL may report a problem without a current certificate; the subject then stays empty.
    X509 *current = X509_STORE_CTX_get_current_cert(context);
    char subject[256] = "";
    if (current)
        X509_NAME_oneline(X509_get_subject_name(current), subject, sizeof subject);
    recording->push_back(
        Call{ok, X509_STORE_CTX_get_error(context), X509_STORE_CTX_get_error_depth(context), subject});
    // The return value decides whether OpenSSL goes on. Returning `ok` unchanged keeps its own
    // verdict, while returning 1 for a problem makes the walk continue, so that later problems are
    // recorded too.
    return overrule ? 1 : ok;
}

// The certificate names may carry the "~tampered" suffix, since they are resolved by
// certificate().
struct WalkCase {
    const char *what;
    const char *leaf;
    std::vector<const char *> trusted;
    std::vector<const char *> untrusted;
    unsigned long flags;
    int atYear; // 0: now
};

// Must stay above the suite instantiation that reads it: objects at namespace scope in one source
// file are initialised in the order they are defined. The descriptions become test names and must
// remain distinct once punctuation is replaced.
const std::vector<WalkCase> kCases = {
    {"chain through an intermediate", "server256", {"root256"}, {"inter256"}, 0, 0},
    {"512-bit chain", "server512", {"root512"}, {"inter512"}, 0, 0},
    {"2001 chain", "server2001", {"root2001"}, {"inter2001"}, 0, 0},
    {"leaf signed by the root", "direct256", {"root256"}, {}, 0, 0},
    {"256-bit key under a 512-bit CA", "mixed", {"root512"}, {}, 0, 0},
    {"local CA", "localServer", {"localCa"}, {}, 0, 0},
    {"self-signed server", "selfServer", {"selfServer"}, {}, 0, 0},
    {"expired leaf", "serverExpired", {"root256"}, {"inter256"}, 0, 0},
    {"leaf not yet valid", "serverNotYet", {"root256"}, {"inter256"}, 0, 0},
    {"at a time before the CAs", "serverExpired", {"root256"}, {"inter256"}, X509_V_FLAG_USE_CHECK_TIME, 2015},
    {"no time check", "serverExpired", {"root256"}, {"inter256"}, X509_V_FLAG_NO_CHECK_TIME, 0},
    {"tampered leaf", "server256~tampered", {"root256"}, {"inter256"}, 0, 0},
    {"tampered intermediate", "server256", {"root256"}, {"inter256~tampered"}, 0, 0},
    {"tampered leaf under the root", "direct256~tampered", {"root256"}, {}, 0, 0},
    {"namesake root with another key", "server256", {"rootTwin"}, {"inter256"}, 0, 0},
    {"self-signatures checked on request", "server256", {"root256"}, {"inter256"}, X509_V_FLAG_CHECK_SS_SIGNATURE, 0},
    {"tampered root checked on request", "server256", {"root256~tampered"}, {"inter256"},
     X509_V_FLAG_CHECK_SS_SIGNATURE, 0},
    {"partial chain at the intermediate", "server256", {"inter256"}, {}, X509_V_FLAG_PARTIAL_CHAIN, 0},
    {"partial chain at the leaf", "server256", {"server256"}, {}, X509_V_FLAG_PARTIAL_CHAIN, 0},
    {"partial chain, tampered leaf", "server256~tampered", {"inter256"}, {}, X509_V_FLAG_PARTIAL_CHAIN, 0},
};

// Verifies one case, with `ours` choosing who checks the signatures, validity times and callbacks
// along the built chain. Everything else is set up identically, so any difference in the outcome
// comes from that step.
Outcome walk(const WalkCase &c, bool ours)
{
    Outcome outcome;
    // Owns the certificates; the stacks only borrow the pointers. It therefore has to outlive the
    // context and both stacks.
    std::vector<X509Ptr> held;
    auto stack = [&](const std::vector<const char *> &names) {
        STACK_OF(X509) *s = sk_X509_new_null();
        for (const char *name : names) {
            held.push_back(certificate(name));
            EXPECT_TRUE(held.back()) << name;
            sk_X509_push(s, held.back().get());
        }
        return s;
    };
    X509Ptr leaf = certificate(c.leaf);
    EXPECT_TRUE(leaf) << c.leaf;
    STACK_OF(X509) *trusted = stack(c.trusted);
    STACK_OF(X509) *untrusted = stack(c.untrusted);
    // The walk function has to be set on the store before the context is initialised, because
    // X509_STORE_CTX_init copies it from there. Chain building remains OpenSSL's own in both
    // modes.
    X509_STORE *store = X509_STORE_new();
    if (ours)
        X509_STORE_set_verify(store, crypto_utils::walkChainRememberingSignatures);
    X509_STORE_CTX *context = X509_STORE_CTX_new();
    if (leaf && X509_STORE_CTX_init(context, store, leaf.get(), untrusted) == 1) {
        // Issuers are taken from this stack instead of the store, which stays empty.
        X509_STORE_CTX_set0_trusted_stack(context, trusted);
        X509_STORE_CTX_set_verify_cb(context, record);
        X509_STORE_CTX_set_flags(context, c.flags);
        // tm_year counts from 1900 and tm_mon from 0, so 2015 becomes year 115 and month 5 is
        // June: the chain is judged as at 1 June 2015, 00:00 UTC.
        if (c.atYear) {
            std::tm at{};
            at.tm_year = c.atYear - 1900;
            at.tm_mon = 5;
            at.tm_mday = 1;
            X509_STORE_CTX_set_time(context, 0, timegm(&at));
        }
        recording = &outcome.calls;
        outcome.result = X509_verify_cert(context);
        recording = nullptr;
        outcome.error = X509_STORE_CTX_get_error(context);
        outcome.depth = X509_STORE_CTX_get_error_depth(context);
    }
    // The context refers to the store and the stacks, so it goes first. sk_X509_free releases a
    // stack but not its certificates, which `held` still owns.
    X509_STORE_CTX_free(context);
    X509_STORE_free(store);
    sk_X509_free(trusted);
    sk_X509_free(untrusted);
    return outcome;
}

// Fills the memory with the genuine checks of the fixtures' chains.
void rememberGenuineChains()
{
    const WalkCase genuine[] = {
        {"genuine", "server256", {"root256"}, {"inter256"}, 0, 0},
        {"genuine", "direct256", {"root256"}, {}, 0, 0},
        {"genuine", "server512", {"root512"}, {"inter512"}, 0, 0},
    };
    for (const WalkCase &c : genuine)
        EXPECT_EQ(walk(c, true).result, 1) << c.leaf;
    // A normal walk does not check the signature a root puts on itself, so that check is added by
    // hand. The case with a tampered root then meets a remembered genuine self-signature.
    X509Ptr root = load("root256");
    ASSERT_TRUE(crypto_utils::signatureVerifies(root.get(), root.get()));
}

// `when` names the state of the memory, which tells apart the comparisons made within one test
// case.
void expectSame(const Outcome &ours, const Outcome &openssl, const char *when)
{
    EXPECT_EQ(ours.result, openssl.result) << when;
    EXPECT_EQ(ours.error, openssl.error) << when << ": " << X509_verify_cert_error_string(ours.error) << " vs "
                                         << X509_verify_cert_error_string(openssl.error);
    EXPECT_EQ(ours.depth, openssl.depth) << when;
    // Covers number and order of the callback calls as well as their contents.
    EXPECT_EQ(ours.calls, openssl.calls) << when;
}

void PrintTo(const WalkCase &c, std::ostream *os) { *os << c.what; }

class WalkTable : public ::testing::TestWithParam<WalkCase> {};

TEST_P(WalkTable, SameVerdictAndCallbackCallsAsOpenssl)
{
    if (!vrt::test::pkiReady())
        GTEST_SKIP() << "openssl cannot make GOST certificates here";
    const WalkCase &c = GetParam();
    // OpenSSL's outcome is taken once per callback mode and compared with three walks of ours:
    // with nothing remembered, with the checks of the same case remembered, and with the genuine
    // chains added. A remembered result may save work but must not change what is reported.
    for (const bool goOn : {false, true}) {
        SCOPED_TRACE(goOn ? "callback overrules every problem" : "callback stops at the first problem");
        overrule = goOn;
        const Outcome openssl = walk(c, false);
        crypto_utils::forgetRememberedSignatures();
        expectSame(walk(c, true), openssl, "empty memory");
        expectSame(walk(c, true), openssl, "after the same walk");
        rememberGenuineChains();
        expectSame(walk(c, true), openssl, "after the genuine chains");
        // The flag is global, so it is cleared before anything else can walk a chain with it.
        overrule = false;
    }
}

// GoogleTest accepts only letters, digits and underscores in parameter names, so "512-bit chain"
// becomes "512_bit_chain". The cast is needed because std::isalnum is undefined for negative
// values.
std::string caseName(const ::testing::TestParamInfo<WalkCase> &info)
{
    std::string name;
    for (const char ch : std::string(info.param.what))
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Chains, WalkTable, ::testing::ValuesIn(kCases), caseName);

TEST(SignatureMemoryTest, RememberedCheckSaysNothingAboutAnotherKeyOrOtherBytes)
{
    if (!vrt::test::pkiReady())
        GTEST_SKIP() << "openssl cannot make GOST certificates here";
    crypto_utils::forgetRememberedSignatures();
    X509Ptr inter = load("inter256"), root = load("root256"), twin = load("rootTwin");
    X509Ptr changed = tampered("inter256");
    ASSERT_TRUE(inter && root && twin && changed);
    // The first round starts with an empty memory, the second meets whatever the first left there.
    // Both must give the same answers, although the three pairs share names.
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(crypto_utils::signatureVerifies(inter.get(), root.get()));
        // The namesake root has the same name and another key.
        EXPECT_FALSE(crypto_utils::signatureVerifies(inter.get(), twin.get()));
        EXPECT_FALSE(crypto_utils::signatureVerifies(changed.get(), root.get()));
    }
    // A missing certificate on either side counts as not verified.
    EXPECT_FALSE(crypto_utils::signatureVerifies(nullptr, root.get()));
    EXPECT_FALSE(crypto_utils::signatureVerifies(inter.get(), nullptr));
}

// The server check with the memory primed with genuine signature checks
// of the certificates involved, and openssl's verdict on the same files
// with every CRL checked.
struct PrimedCase {
    const char *what;
    const char *leaf;
    // Intermediates are listed here next to the roots.
    std::vector<const char *> rootStore;
    std::vector<std::pair<const char *, const char *>> remembered; // (certificate, issuer) checks made before
    // The exact exception text, so a case also fixes the reason for the refusal.
    const char *refusal; // "" when accepted
};

const std::vector<std::string> kCrls256{"inter256Crl", "root256Crl"};
const std::vector<std::pair<const char *, const char *>> kGenuine{{"server256", "inter256"}, {"inter256", "root256"}};

// In the expired and revoked cases the signatures themselves are good and their checks are
// remembered. The refusal has to come from the validity time or the CRL, which a remembered
// signature must not replace. "server256Tampered" is a fixture of its own, since the stores and
// openssl take fixture names and not the "~tampered" suffix.
const PrimedCase kPrimedCases[] = {
    {"genuine chain", "server256", {"root256", "inter256"}, kGenuine, ""},
    // The chain builder already turns the namesake down (its key is not the
    // one the leaf names): the remembered check is never consulted.
    {"same leaf under another issuer key", "server256", {"forgerInter"}, kGenuine,
     "Failed to build chain for certificate \"res.test\" (serial number: 0AFF)"},
    {"changed byte in a remembered certificate", "server256Tampered", {"root256", "inter256"}, kGenuine,
     "Server certificate verification failed"},
    {"expired, signature remembered while valid", "serverExpired", {"root256", "inter256"},
     {{"serverExpired", "inter256"}, {"inter256", "root256"}}, "Server certificate verification failed"},
    {"revoked, signature remembered", "revoked256", {"root256", "inter256"},
     {{"revoked256", "inter256"}, {"inter256", "root256"}},
     "Server certificate \"TLS Revoked 256\" has been revoked (serial number: 0BAD)"},
};

class PrimedMemoryTable : public ::testing::TestWithParam<PrimedCase> {};

TEST_P(PrimedMemoryTable, SameVerdictAsOpensslWithEveryCrl)
{
    if (!vrt::test::pkiReady())
        GTEST_SKIP() << "openssl cannot make GOST certificates here";
    if (getuid() != 0 || !vrt::test::canIsolate())
        GTEST_SKIP() << "needs root and namespaces";
    const PrimedCase &c = GetParam();
    const vrt::test::Stores stores{std::vector<std::string>(c.rootStore.begin(), c.rootStore.end()), {}, {}, kCrls256};
    // One expectation serves both sides: an empty refusal means that openssl and our check must
    // both accept.
    const bool accepted = std::string(c.refusal).empty();
    EXPECT_EQ(vrt::test::opensslVerifies(c.leaf, stores, true), accepted);
    crypto_utils::forgetRememberedSignatures();
    // Each listed pair must really verify; otherwise the memory would not hold the good result the
    // case is meant to start from.
    for (const auto &[subject, issuer] : c.remembered) {
        X509Ptr s = load(subject), i = load(issuer);
        ASSERT_TRUE(s && i && crypto_utils::signatureVerifies(s.get(), i.get())) << subject;
    }
    // The verification is created and run inside the callback, so that it works on the stores of
    // this case.
    vrt::test::withStores(stores, [&] {
        crypto_utils::TlsCertificateVerification verification(std::make_shared<crypto_utils::CertificateUtils>());
        verification.setCrlParams({true, 0});
        // The revoked certificate names no host: the installed-pin check
        // stands in, after the CRLs.
        verification.setServerHost("res.test", std::string(c.leaf) == "revoked256");
        // Both directions are covered: returning normally fails a case that expects a refusal, and
        // a refusal in a case that expects acceptance compares its text with "" and fails. Other
        // exception types are not caught here.
        try {
            verification.verify(crypto_utils::ReceivedChain{{}, vrt::test::pkiCertificate(c.leaf), {}});
            EXPECT_TRUE(accepted);
        } catch (const crypto_utils::CertificateVerificationError &e) {
            EXPECT_EQ(std::string(e.what()), c.refusal);
        }
    });
}

void PrintTo(const PrimedCase &c, std::ostream *os) { *os << c.what; }

// The same replacement as in caseName, for the other parameter type: "revoked, signature
// remembered" becomes "revoked__signature_remembered".
std::string primedCaseName(const ::testing::TestParamInfo<PrimedCase> &info)
{
    std::string name;
    for (const char ch : std::string(info.param.what))
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Fooling, PrimedMemoryTable, ::testing::ValuesIn(kPrimedCases), primedCaseName);

} // namespace

} // namespace signature_memory_test
