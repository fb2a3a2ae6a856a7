// TLS client contexts from credential providers: what the contexts hold, and
// TLS 1.2 handshakes with GOST cipher suites against openssl s_server with the
// GOST engine on an ephemeral 127.0.0.1 port, one-sided and two-sided.
#include "crypto/tls_context_factory.h"
#include "cred_fixtures.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <gtest/gtest.h>

#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace tls_context_factory_test {

namespace {

using Chars = std::vector<char>;
using boost::asio::ip::tcp;

// OpenSSL names of the two TLS 1.2 suites. The server offers both joined by a colon, while a
// client is narrowed to one of them, so the suite that gets negotiated is known in advance.
const char *const kGostSuites[] = {"GOST2012-KUZNYECHIK-KUZNYECHIKOMAC", "GOST2012-MAGMA-MAGMAOMAC"};

// This has to be a macro: GTEST_SKIP returns from the function it expands in, and C and P must be
// declared in the scope of the test itself. The cast to void keeps tests that use only C free of
// unused-variable warnings.
#define NEED_PKI()                                                                                                   \
    const v4test::CredPki *C = v4test::credPki();                                                                    \
    if (!C) {                                                                                                        \
        GTEST_SKIP() << "openssl has no GOST";                                                                       \
    }                                                                                                                \
    const v4test::Pki &P = *C->base;                                                                                 \
    (void)P

std::shared_ptr<v4proto::CryptoBundle_t> bundleWith(const std::string &password)
{
    auto b = std::make_shared<v4proto::CryptoBundle_t>();
    b->password = v4test::secretOf(password);
    return b;
}

// Builds a provider that only trusts and has no user key. The roots argument is a comma-separated
// list of fixture names, so "tc26a,ca,ca512" yields a bundle of three roots. The extract result is
// checked with EXPECT because ASSERT macros need a function that returns void; after a failure the
// provider is still returned.
std::shared_ptr<crypto::credProvider> oneSide(const v4test::CredPki &C, const std::string &roots)
{
    auto p = crypto::credProvider::createOneSide(v4test::fileChars(C.bundle(roots)), {}, false);
    auto b = bundleWith("");
    b->seed.bytes = vrt::test::randomBytes(40, 5);
    EXPECT_EQ(p->extract(b), 0);
    return p;
}

// Builds a provider with a user certificate and its key. The password the container is made with
// and the one handed to extract have to be the same "pw", or the key cannot be taken out.
std::shared_ptr<crypto::credProvider> twoSide(const v4test::CredPki &C, const std::string &roots)
{
    auto p = crypto::credProvider::createTwoSide(v4test::containerOf(C.base->userKey, 32, "pw"),
                                                 v4test::fileChars(C.base->userPem), v4test::fileChars(C.bundle(roots)),
                                                 {}, false);
    EXPECT_EQ(p->extract(bundleWith("pw")), 0);
    return p;
}

// openssl s_server on 127.0.0.1 with an ephemeral port, TLS 1.2, GOST suites only.
struct Server {
    // Declared before the process on purpose: members are destroyed in reverse order, so the
    // process object goes first and the directory holding its output file goes last.
    vrt::test::TempDir dir;
    std::unique_ptr<vrt::test::BackgroundProcess> process;
    // Stays 0 when the server did not come up, which is why tests assert on it before connecting.
    unsigned short port = 0;

    Server(const std::string &cert, const std::string &key, const std::vector<std::string> &extra = {})
    {
        // Port 0 in the accept address lets the system pick a free port, so servers of parallel
        // runs do not collide. The number actually chosen is obtained from the running process
        // afterwards.
        std::vector<std::string> args{"s_server", "-accept", "127.0.0.1:0", "-cert", cert, "-key", key, "-tls1_2",
                                      "-cipher", std::string(kGostSuites[0]) + ":" + kGostSuites[1]};
        args.insert(args.end(), extra.begin(), extra.end());
        process = vrt::test::startOpenssl(args, dir.file("server.out"));
        port = vrt::test::opensslAcceptPort(*process);
        // A constructor cannot use the ASSERT macros, since they return from the function. The
        // failure is only recorded here, and the test has to stop itself by checking the port.
        if (port == 0)
            ADD_FAILURE() << "s_server did not start: " << process->output();
    }
};

// The cipher and version are filled in only when ok is true, the error only when it is false.
struct Outcome {
    bool ok = false;
    std::string cipher, version, error;
};

// A boost.asio client over the factory's context; only the cipher list is the caller's own.
Outcome handshake(boost::asio::ssl::context &ctx, unsigned short port, const std::string &suites)
{
    Outcome o;
    // This changes the context itself, not one connection, so the narrowed list stays with the
    // context after the call.
    if (SSL_CTX_set_cipher_list(ctx.native_handle(), suites.c_str()) != 1) {
        o.error = "cipher list refused";
        return o;
    }
    boost::asio::io_context io;
    boost::asio::ssl::stream<tcp::socket> stream(io, ctx);
    boost::system::error_code ec;
    // The overload with an error code reports a failure through ec instead of throwing. The TLS
    // handshake is skipped after a failed connect, so ec still holds the first error when it is
    // turned into text.
    stream.next_layer().connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port), ec);
    if (!ec)
        stream.handshake(boost::asio::ssl::stream_base::client, ec);
    if (ec) {
        o.error = ec.message();
        return o;
    }
    o.ok = true;
    o.cipher = SSL_CIPHER_get_name(SSL_get_current_cipher(stream.native_handle()));
    o.version = SSL_get_version(stream.native_handle());
    // The outcome is already decided, so an error from the closing exchange is ignored and cannot
    // turn a good handshake into a failed one.
    stream.shutdown(ec);
    return o;
}

// Lists the subjects of the certificates in the context's trust store. The store can hold CRLs as
// well, for which the certificate getter gives null, so these are passed over. The get0 calls only
// lend their results, hence nothing is freed.
std::vector<std::string> storeSubjects(boost::asio::ssl::context &ctx)
{
    std::vector<std::string> out;
    STACK_OF(X509_OBJECT) *objects = X509_STORE_get0_objects(SSL_CTX_get_cert_store(ctx.native_handle()));
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        X509 *x = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
        if (!x)
            continue;
        char buf[256];
        X509_NAME_oneline(X509_get_subject_name(x), buf, sizeof buf);
        out.push_back(buf);
    }
    return out;
}

TEST(TlsContextFactory, ContextsVerifyPeersAndAcceptOnlyTls12)
{
    NEED_PKI();
    crypto::onesideTlsContextFactory one;
    crypto::twoSideTlsContextFactory two;
    auto contexts = {one.create(oneSide(*C, "ca")), two.create(twoSide(*C, "ca"))};
    for (const auto &ctx : contexts) {
        ASSERT_TRUE(ctx);
        EXPECT_EQ(SSL_CTX_get_verify_mode(ctx->native_handle()), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT);
        // Equal lower and upper bounds pin the context to a single protocol version.
        EXPECT_EQ(SSL_CTX_get_min_proto_version(ctx->native_handle()), TLS1_2_VERSION);
        EXPECT_EQ(SSL_CTX_get_max_proto_version(ctx->native_handle()), TLS1_2_VERSION);
        EXPECT_EQ(storeSubjects(*ctx).size(), 1u);
    }
    auto twoCtx = *(contexts.begin() + 1);
    EXPECT_NE(SSL_CTX_get0_certificate(twoCtx->native_handle()), nullptr);
    // Checks that the private key fits the certificate that is loaded, not merely that some key is
    // present.
    EXPECT_EQ(SSL_CTX_check_private_key(twoCtx->native_handle()), 1);
}

TEST(TlsContextFactory, RootsOfTheBundleAllTrusted)
{
    NEED_PKI();
    crypto::onesideTlsContextFactory one;
    auto provider = oneSide(*C, "tc26a,ca,ca512");
    auto ctx = one.create(provider);
    ASSERT_TRUE(ctx);
    ASSERT_EQ(storeSubjects(*ctx).size(), 3u);
    // Each root of the bundle is in the context's store.
    X509_STORE *store = SSL_CTX_get_cert_store(ctx->native_handle());
    for (auto &root : provider->rootCerts->getCerts()) {
        const std::vector<char> &der = root->getDer();
        // d2i_X509 moves the pointer it is given past the bytes it has parsed, so it gets a
        // separate variable.
        const unsigned char *p = reinterpret_cast<const unsigned char *>(der.data());
        X509 *x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        ASSERT_NE(x, nullptr);
        X509_OBJECT *match = X509_OBJECT_new();
        ASSERT_TRUE(X509_OBJECT_set1_X509(match, x));
        // The lookup compares the certificate itself as well as its subject, so another
        // certificate of the same name would not pass. The set1 call above took its own reference,
        // which is why both the object and x are released below.
        EXPECT_NE(X509_OBJECT_retrieve_match(X509_STORE_get0_objects(store), match), nullptr);
        X509_OBJECT_free(match);
        X509_free(x);
    }

    // An empty root bundle: a context that trusts nothing, and no error.
    auto empty = std::make_shared<crypto::onesideCprovider>(Chars(), Chars(), false);
    // The provider is built by hand and extract is not run on it, so the root list is put in
    // directly.
    empty->rootCerts = std::make_shared<crypto::p7b>();
    auto none = one.create(empty);
    ASSERT_TRUE(none);
    EXPECT_TRUE(storeSubjects(*none).empty());
    EXPECT_FALSE(one.create(nullptr));
}

TEST(TlsContextFactory, TwoSideRefusesKeysItCannotUse)
{
    NEED_PKI();
    crypto::twoSideTlsContextFactory two;
    auto p = twoSide(*C, "ca");
    // Kept so that the last step can restore it: success with the original certificate shows that
    // the refusals before it came from the swapped certificates and not from a provider that never
    // worked.
    auto original = p->userCert;

    // A certificate whose signature algorithm names no GOST key type.
    Chars der = v4test::withSignatureAlgorithm(v4test::derOf(P.userPem),
                                               vrt::test::fromHex("2A864886F70D01010B")); // sha256WithRSAEncryption
    p->userCert = std::make_shared<crypto::x509Cert>();
    ASSERT_TRUE(p->userCert->load(der));
    v4test::LogCapture log;
    std::shared_ptr<boost::asio::ssl::context> ctx;
    // The context is declared outside because the macro has to assign to it. An unusable key must
    // give a null context and a log line, not an exception.
    EXPECT_NO_THROW(ctx = two.create(p));
    EXPECT_FALSE(ctx);
    EXPECT_TRUE(log.contains("twoSideTlsContextFactory::create, the private key can`t be converted")) << log.text();

    // A key that does not belong to the certificate would leave the context
    // without a key: refused as well.
    p->userCert = std::make_shared<crypto::x509Cert>();
    ASSERT_TRUE(p->userCert->load(v4test::fileChars(P.user2Pem)));
    EXPECT_FALSE(two.create(p));
    EXPECT_TRUE(log.contains("the private key does not match the certificate")) << log.text();

    p->userCert = nullptr;
    EXPECT_FALSE(two.create(p));
    p->userCert = original;
    EXPECT_TRUE(two.create(p));
}

TEST(TlsHandshake, OneSidedWithGostSuites)
{
    NEED_PKI();
    Server server(C->serverPem, C->serverKey);
    ASSERT_NE(server.port, 0);
    crypto::onesideTlsContextFactory one;
    for (const char *suite : kGostSuites) {
        SCOPED_TRACE(suite);
        // A new context for each suite, since handshake leaves its narrowed cipher list behind in
        // the context.
        auto ctx = one.create(oneSide(*C, "ca"));
        ASSERT_TRUE(ctx);
        Outcome o = handshake(*ctx, server.port, suite);
        ASSERT_TRUE(o.ok) << o.error << "\n" << server.process->output();
        EXPECT_EQ(o.cipher, suite);
        EXPECT_EQ(o.version, "TLSv1.2");
    }
}

TEST(TlsHandshake, UntrustedServerFails)
{
    NEED_PKI();
    crypto::onesideTlsContextFactory one;
    struct {
        std::string cert, key, roots;
    } cases[] = {{C->serverPem, C->serverKey, "ca512"},            // issued by a CA the client does not trust
                 {C->untrustedPem, C->untrustedKey, "ca"}};        // self-signed
    // Each case needs a server of its own, as the certificate is fixed on the command line when
    // the process starts.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cert + " under " + c.roots);
        Server server(c.cert, c.key);
        ASSERT_NE(server.port, 0);
        auto ctx = one.create(oneSide(*C, c.roots));
        Outcome o = handshake(*ctx, server.port, kGostSuites[0]);
        EXPECT_FALSE(o.ok);
        // The text of the error matters: a refused connection or a missing common cipher would
        // also leave ok false without proving anything about trust.
        EXPECT_NE(o.error.find("certificate verify failed"), std::string::npos) << o.error;
    }
}

TEST(TlsHandshake, TwoSidedWithTheKeyFromAContainer)
{
    NEED_PKI();
    // With the capital letter, s_server's -Verify option demands a client certificate; the
    // lower-case form would only ask for one and let a bare client through.
    Server server(C->serverPem, C->serverKey, {"-Verify", "1", "-CAfile", P.caPem});
    ASSERT_NE(server.port, 0);
    crypto::twoSideTlsContextFactory two;
    auto ctx = two.create(twoSide(*C, "ca"));
    ASSERT_TRUE(ctx);
    Outcome o = handshake(*ctx, server.port, kGostSuites[0]);
    ASSERT_TRUE(o.ok) << o.error << "\n" << server.process->output();
    EXPECT_EQ(o.cipher, kGostSuites[0]);
    // The server saw and verified the user's certificate.
    EXPECT_TRUE(server.process->waitForOutput("User One", 5)) << server.process->output();

    // Without a client certificate the same server refuses the handshake.
    crypto::onesideTlsContextFactory one;
    auto bare = one.create(oneSide(*C, "ca"));
    // Under TLS 1.2 the client finishes only after the server's last message, so the refusal
    // already shows up as a failed handshake on the client's side.
    EXPECT_FALSE(handshake(*bare, server.port, kGostSuites[0]).ok);
}

} // namespace

#undef NEED_PKI

} // namespace tls_context_factory_test
