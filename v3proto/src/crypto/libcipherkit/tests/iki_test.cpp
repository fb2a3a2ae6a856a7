// The user key bundle: opening the sealed key against the certificate, CA
// and CRL chains, CA lists; and the storage-name helper.
#include "auth/iki.h"
#include "pki_fixtures.h"

namespace iki_test {

namespace {

using namespace pkifx;

// Takes the unmasked bytes out of a masked container, since its stored form cannot be compared
// with a plain key.
template <int N>
Bytes open(const MaskedSecContainer<N> &m)
{
    SecContainer out;
    m.body(out);
    return plain(out);
}

// The client's openssl key sealed under a password with a known seed.
struct Sealed {
    StoredPrivateKey record{};
    Bytes key, seed = vrt::test::randomBytes(40, 77);
    SecContainer password = sec(std::string("correct horse"));

    // The members are set up in the order of their declaration, so seed and password are ready
    // when the body seals the key. A failed encryptKey is reported but does not stop the test, as
    // googletest allows no ASSERT in a constructor.
    explicit Sealed(const Bytes &privateKey) : key(privateKey)
    {
        MaskedSecContainer<32> k;
        MaskedSecContainer<40> s;
        k.assign(key.data(), key.size());
        s.assign(seed.data(), seed.size());
        EXPECT_TRUE(KeyFactory::encryptKey(k, s, &record, password));
    }
};

// Searches for a part of a line, so prefixes added by the log do not matter. It sees only what a
// LogCapture has collected, so one must be alive when the tested call runs.
bool logged(const std::string &text)
{
    for (const auto &l : cktest::capturedLines())
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

TEST(InitialKeyInfo, GetUserKey)
{
    PKIFX_REQUIRE();
    const auto &h = hierarchy();
    Sealed client(h.privateKey("client")), server(h.privateKey("server"));
    const Bytes keep32 = vrt::test::randomBytes(32, 5), keep40 = vrt::test::randomBytes(40, 6);

    // record is a reference, so client and server have to outlive the array; the password is a
    // member of its own.
    struct Case {
        const char *what;
        const StoredPrivateKey &record;
        SecContainer password;
        bool ok;
        const char *line;
    } cases[] = {
        {"right password", client.record, client.password, true, nullptr},
        {"wrong password", client.record, sec(std::string("wrong horse")), false,
         "Could not decrypt private key with supplied password"},
        {"another certificate's key", server.record, server.password, false,
         "Private key is not compliment to certificate"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The certificate is the client's in all three cases. In the last one the server's record
        // opens with its own password, and the failure comes only from comparing the key with the
        // certificate.
        InitialKeyInfo iki(c.record, sec(h.der("client")));
        MaskedSecContainer<32> key;
        MaskedSecContainer<40> seed;
        // The outputs start with known bytes, so a failed call that cleared them or left half a
        // key behind would be noticed.
        key.assign(keep32.data(), 32);
        seed.assign(keep40.data(), 40);
        cktest::LogCapture log;
        EXPECT_EQ(iki.getUserKey(c.password, &key, &seed), c.ok);
        if (c.ok) {
            EXPECT_EQ(open(key), client.key);
            EXPECT_EQ(open(seed), client.seed);
        } else {
            EXPECT_EQ(open(key), keep32) << "left as it was";
            EXPECT_EQ(open(seed), keep40);
            EXPECT_TRUE(logged(c.line));
        }
    }
}

TEST(InitialKeyInfo, CertificateAccessors)
{
    PKIFX_REQUIRE();
    const auto &h = hierarchy();
    // An empty record is enough, because the calls tested here read the certificate and never open
    // the key.
    StoredPrivateKey record{};
    InitialKeyInfo iki(record, sec(h.der("client")));
    EXPECT_EQ(plain(iki.getUserCertRaw()), h.der("client"));
    EXPECT_EQ(iki.getUserCertAlg(), 3);
    // Starts as a different certificate, so the name check proves that getUserCert replaced it.
    // The untouched one below starts the same way to prove the opposite for bytes that do not
    // parse.
    Cert out(sec(h.der("root")));
    ASSERT_TRUE(iki.getUserCert(&out));
    EXPECT_EQ(out.properties().subject.commonName, "client.test");

    InitialKeyInfo broken(record, sec(Bytes{1, 2, 3}));
    Cert untouched(sec(h.der("root")));
    EXPECT_FALSE(broken.getUserCert(&untouched));
    EXPECT_EQ(untouched.properties().subject.commonName, "Test Root");
    // -1 stands for a certificate that cannot be parsed; the readable ones in this test give 3 and
    // 2, according to their algorithm.
    EXPECT_EQ(broken.getUserCertAlg(), -1);

    KeyPair key(31);
    CertSpec spec;
    spec.alg = hlcsp2012();
    InitialKeyInfo own(record, sec(buildSelfSigned(spec, key)));
    EXPECT_EQ(own.getUserCertAlg(), 2);
}

TEST(InitialKeyInfo, Chains)
{
    PKIFX_REQUIRE();
    const auto &h = hierarchy();
    StoredPrivateKey record{};
    InitialKeyInfo iki(record, sec(h.der("client")));
    // Before a chain is set the getters return an empty handle, so callers must test it before
    // use.
    EXPECT_FALSE(iki.getCA_chain());
    EXPECT_FALSE(iki.getCRL_chain());

    Bytes first = p7({h.der("root")}), second = p7({h.der("root"), h.der("inter")});
    iki.setCA_chain(first.data(), first.size());
    auto kept = iki.getCA_chain();
    ASSERT_TRUE(kept);
    // Setting a chain again puts a new object in place and does not alter the old one; otherwise
    // the handle kept above would now count 2.
    iki.setCA_chain(second.data(), second.size());
    EXPECT_EQ(kept->getSize(), 1u) << "a handle taken before still reads the first chain";
    EXPECT_EQ(iki.getCA_chain()->getSize(), 2u);

    SecContainer crl = sec(crls({"rootCrlEmpty", "interCrl"}));
    iki.setCRL_chain(crl);
    ASSERT_TRUE(iki.getCRL_chain());
    EXPECT_EQ(iki.getCRL_chain()->getSize(), 2u);
    // The CRL list is separate from the CRL chain and is not filled by setting the chain.
    EXPECT_TRUE(iki.getCRLList().empty());

    // The server's chain verified against the bundle's chains, as the
    // mutual authentication does.
    CertChain server(sec(p7({h.der("server"), h.der("inter"), h.der("root")})), CertChain::Certificates);
    // By now the bundle holds the second CA chain, root and inter, and the CRLs of both.
    EXPECT_EQ(server.Verify(iki.getCA_chain(), iki.getCRL_chain()), 3) << "inter's CRL revokes the server";
}

// The return value counts the certificates added by that call, not the whole list. Input that is
// empty or cannot be read adds none and returns 0.
TEST(InitialKeyInfo, AddCACerts)
{
    PKIFX_REQUIRE();
    const auto &h = hierarchy();
    StoredPrivateKey record{};
    InitialKeyInfo iki(record, sec(h.der("client")));
    EXPECT_EQ(iki.addCACerts(str(h.bundle({"root", "inter"}))), 2u);
    EXPECT_EQ(iki.addCACerts(str(p7({}))), 0u);
    EXPECT_EQ(iki.addCACerts(std::string("junk")), 0u);

    Bytes damaged = h.der("inter");
    // Half of a DER certificate cannot be parsed, as its outer length reaches past the end of the
    // data.
    damaged.resize(damaged.size() / 2);
    cktest::LogCapture log;
    // The damaged entry is skipped and does not end the loop: the server's certificate after it is
    // still added, hence 2 out of 3.
    EXPECT_EQ(iki.addCACerts(std::vector<bstr>{h.derStr("root"), str(damaged), h.derStr("server")}), 2u);
    size_t skipped = 0;
    for (const auto &l : cktest::capturedLines())
        skipped += l.find("Skipping CA cert: not parseable") != std::string::npos;
    EXPECT_EQ(skipped, 1u);
    // 2 from the bundle and 2 from the vector. The root is in the list twice, so duplicates are
    // kept, and the order is that of adding: root, inter, root, server.
    ASSERT_EQ(iki.getCAList().size(), 4u);
    EXPECT_EQ(iki.getCAList()[1].properties().subject.commonName, "Test Inter");
    EXPECT_EQ(iki.getCAList()[3].properties().subject.commonName, "server.test");
}

// Everything is a file system name unless it contains one of the known token spellings, which may
// stand after other text as in the third case. Letter case counts: the fifth name differs from the
// fourth in case alone and yet is taken for a path, and so is the empty name.
TEST(IsFS, StorageNames)
{
    struct Case {
        std::string name;
        bool fs;
    } cases[] = {{"/home/u/keys", true},   {"ruToken 1", false}, {"my rutoken", false},
                 {"RUTOKEN", false},       {"RuToken", true},     {"", true}};
    for (auto &c : cases)
        EXPECT_EQ(IsFS(c.name), c.fs) << c.name;
}

} // namespace

} // namespace iki_test
