/*
 * Makes the test certificates, keys, CRLs and PKCS#7 bundles by running openssl commands through a
 * PkiMaker, and hands out the finished folder through one process-wide pointer. tlsPki passes make
 * to sharedFixtureDir; make writes the ca configuration and counter files first, then goes down
 * from roots to intermediates to leaves, then to CRLs and bundles, as the later commands read the
 * earlier files. Failures gather in the maker's ok flag, which make returns.
 */
#include "tls_pki.h"

#include "pki_maker.h"
#include "test_util.h"

#include <ctime>
#include <memory>
#include <mutex>

namespace vrt::test {

namespace {

// The rest of the ca configuration (policy, request and extension sections),
// after the lines that name the fixture folder.
const char kCaSections[] =
    "default_md = default\npolicy = pol\nunique_subject = no\n"
    "[pol]\ncommonName = optional\n"
    "[req]\ndistinguished_name = dn\nstring_mask = utf8only\n[dn]\n"
    "[v3_root]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
    "subjectKeyIdentifier = hash\n"
    "[v3_ca]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
    "subjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\n"
    "[v3_server]\nbasicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature,keyEncipherment\n"
    "extendedKeyUsage = serverAuth\nsubjectAltName = DNS:res.test,DNS:localhost,IP:127.0.0.1\n"
    "crlDistributionPoints = URI:http://crl.res.test/inter.crl,URI:http://127.0.0.1:1/inter.crl\n"
    "subjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\n"
    "[v3_client]\nbasicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature\n"
    "extendedKeyUsage = clientAuth\nsubjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\n"
    "[v3_rsa]\nbasicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature,keyEncipherment\n"
    "extendedKeyUsage = serverAuth\nsubjectAltName = DNS:res.test,DNS:localhost,IP:127.0.0.1\n";

// A CRL without nextUpdate: its to-be-signed part described for
// `asn1parse -genconf`, signed by `dgst -sign`, and put together with the
// signature the same way.
void crlWithoutNextUpdate(PkiMaker &m, const std::string &n, const std::string &issuerCn,
                          const std::string &caKey, const std::string &thisUpdate)
{
    if (!m.ok)
        return;
    // These sections go into both configurations, because the signature covers the DER of the
    // first run and the second must encode the same bytes again. The OID, like the digest given to
    // dgst, is the 256-bit GOST 2012 one, so caKey has to name a key of that kind.
    const std::string sections = "[tbs]\nversion = INTEGER:1\nsig = SEQUENCE:alg\nissuer = SEQUENCE:name\n"
                                 "thisUpdate = UTCTIME:" + thisUpdate + "\n"
                                 "[alg]\noid = OID:1.2.643.7.1.1.3.2\n"
                                 "[name]\nrdn = SET:rdn\n[rdn]\ncn = SEQUENCE:cn\n"
                                 "[cn]\noid = OID:commonName\nvalue = UTF8:" + issuerCn + "\n";
    writeTextFile(m.f(n + ".tbs.cnf"), "asn1 = SEQUENCE:tbs\n" + sections);
    m.run({"asn1parse", "-genconf", m.f(n + ".tbs.cnf"), "-noout", "-out", m.f(n + ".tbs")});
    m.run({"dgst", "-md_gost12_256", "-sign", m.f(caKey + ".key"), "-binary", "-out", m.f(n + ".sig"),
           m.f(n + ".tbs")});
    // Without this check a failed signing would go on to read a signature file that may not exist.
    if (!m.ok)
        return;
    // dgst -binary leaves raw bytes, while FORMAT:HEX,BITSTRING takes them as hex text.
    const std::string signature = toHex(readFile(m.f(n + ".sig")));
    // The outer sequence is the signed part, the algorithm and the signature. Its alg comes from
    // the same section as the one inside tbs, as X.509 wants the two equal.
    writeTextFile(m.f(n + ".cnf"), "asn1 = SEQUENCE:crl\n[crl]\ntbs = SEQUENCE:tbs\nalg = SEQUENCE:alg\n"
                                   "signature = FORMAT:HEX,BITSTRING:" + signature + "\n" + sections);
    m.run({"asn1parse", "-genconf", m.f(n + ".cnf"), "-noout", "-out", m.f(n + ".der")});
    m.run({"crl", "-inform", "DER", "-in", m.f(n + ".der"), "-out", m.f(n + ".pem")});
}

bool make(const std::string &dir)
{
    PkiMaker m{dir};
    // Read once, so that the relative dates below agree with each other.
    const std::time_t now = std::time(nullptr);
    const std::string yesterday = utcTime(now - 86400, "%Y%m%d%H%M%SZ");
    const std::string inAMonth = utcTime(now + 30 * 86400, "%Y%m%d%H%M%SZ");
    // The revocation date has a two-digit year, unlike the CRL dates above, and the serial must
    // stay the one revoked256 is issued with below.
    const std::string revokedBad = PkiMaker::revokedLine("0BAD", utcTime(now - 86400, "%y%m%d%H%M%SZ"));
    // kCaSections has to follow the crlnumber line directly: its first settings, default_md,
    // policy and unique_subject, still belong to [CA_default].
    writeTextFile(m.f("ca.cnf"), "[ca]\ndefault_ca = CA_default\n[CA_default]\ndatabase = " + dir +
                                     "/index.txt\nnew_certs_dir = " + dir + "\nserial = " + dir +
                                     "/serial\ncrlnumber = " + dir + "/crlnumber\n" + kCaSections);
    // openssl reads both counters as hex with an even number of digits. The intermediates and
    // leaves get their serials explicitly instead.
    writeTextFile(m.f("serial"), "40\n");
    writeTextFile(m.f("crlnumber"), "01\n");

    struct Family {
        const char *bits, *alg, *paramset, *serverSerial, *clientSerial, *interSerial;
    };
    for (const Family &a : {Family{"256", "gost2012_256", "A", "0x0AFF", "0x0C00", "0x10"},
                            Family{"512", "gost2012_512", "A", "0x0B00", "0x0C01", "0x11"},
                            Family{"2001", "gost2001", "A", "0x0B01", "0x0C02", "0x12"}}) {
        const std::string s = a.bits;
        // The four keys come first, since the calls below name them both as subject and as signing
        // key.
        for (const char *role : {"root", "inter", "server", "client"})
            m.key(role + s, a.alg, a.paramset);
        m.selfSigned("root" + s, "root" + s, "TLS Root " + s);
        m.issued("inter" + s, "inter" + s, "TLS Inter " + s, "v3_ca", "root" + s, "root" + s, a.interSerial);
        m.issued("server" + s, "server" + s, "res.test", "v3_server", "inter" + s, "inter" + s, a.serverSerial);
        m.issued("client" + s, "client" + s, "TLS Client " + s, "v3_client", "inter" + s, "inter" + s,
                 a.clientSerial);
        m.crl("root" + s + "Crl", "root" + s, "root" + s, "", yesterday, inAMonth);
        // The CRL of inter256 is left to the end of make, where it gets its revoked entry.
        if (s != "256")
            m.crl("inter" + s + "Crl", "inter" + s, "inter" + s, "", yesterday, inAMonth);
    }
    m.key("revoked256");
    m.issued("revoked256", "revoked256", "TLS Revoked 256", "v3_client", "inter256", "inter256", "0x0BAD");
    // Both dated certificates reuse client256's key and name, so a test pairs them with
    // client256.key; just the serial and the validity differ.
    m.issuedDated("clientExpired", "client256", "TLS Client 256", "v3_client", "inter256", "inter256", "0x0D00",
                  "20150101000000Z", "20160101000000Z");
    m.issuedDated("clientNotYet", "client256", "TLS Client 256", "v3_client", "inter256", "inter256", "0x0D01",
                  "20400101000000Z", "20410101000000Z");
    m.key("rsa", "RSA");
    m.selfSigned("rsa", "rsa", "TLS RSA", "v3_rsa", "0x01");

    m.crl("inter256Crl", "inter256", "inter256", revokedBad, yesterday, inAMonth);
    m.crl("inter256CrlStale", "inter256", "inter256", revokedBad, "20200101000000Z", "20200201000000Z");
    m.crl("inter256CrlNotYet", "inter256", "inter256", "", "20400101000000Z", "20400201000000Z");
    // A two-digit year here, because the date goes straight into a UTCTIME value.
    crlWithoutNextUpdate(m, "inter256CrlNoNext", "TLS Inter 256", "inter256",
                         utcTime(now - 86400, "%y%m%d%H%M%SZ"));

    // The order of the -certfile arguments decides the order in the bundle: leaf, intermediate,
    // root.
    m.run({"crl2pkcs7", "-nocrl", "-certfile", m.f("server256.pem"), "-certfile", m.f("inter256.pem"),
           "-certfile", m.f("root256.pem"), "-outform", "DER", "-out", m.f("chain256.p7b")});
    m.run({"crl2pkcs7", "-in", m.f("inter256Crl.pem"), "-outform", "DER", "-out", m.f("noCerts.p7b")});
    return m.ok;
}

} // namespace

// The first call does the work and later ones return the same pointer, from whichever thread. A
// null result is kept as well, so a failed set-up is not tried again in this process.
const TlsPki *tlsPki()
{
    static std::once_flag once;
    static std::unique_ptr<TlsPki> pki;
    std::call_once(once, [] {
        if (!opensslHasGost())
            return;
        std::string dir = sharedFixtureDir("tls_pki", make);
        if (!dir.empty())
            pki.reset(new TlsPki{dir});
    });
    return pki.get();
}

} // namespace vrt::test
