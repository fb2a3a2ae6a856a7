// Fixtures of the PKI tests: a certificate hierarchy, bundles and CRLs made
// once per test program by openssl with the GOST engine, and a small DER
// builder that signs with libhlcrypt, for what openssl cannot write (the
// system's own key algorithm identifiers, BMPString names, odd dates).
#pragma once

#include "ck_test_util.h"

#include <hlcrypt/hlcrypt.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace pkifx {

using vrt::test::Bytes;

inline std::string str(const Bytes &b) { return std::string(b.begin(), b.end()); }
inline Bytes bytes(const std::string &s) { return Bytes(s.begin(), s.end()); }
inline SecContainer sec(const Bytes &b) { return SecContainer(b.data(), b.data() + b.size()); }
inline SecContainer sec(const std::string &s) { return sec(bytes(s)); }
inline Bytes plain(const SecContainer &s) { return Bytes(s.begin(), s.end()); }

// ---- DER writing ----

inline Bytes element(uint8_t tag, const Bytes &content)
{
    Bytes out{tag};
    size_t n = content.size();
    if (n < 0x80) {
        out.push_back(uint8_t(n));
    } else {
        Bytes len;
        for (; n; n >>= 8)
            len.insert(len.begin(), uint8_t(n));
        out.push_back(uint8_t(0x80 | len.size()));
        out.insert(out.end(), len.begin(), len.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

inline Bytes concat(const std::vector<Bytes> &parts)
{
    Bytes out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes seq(const std::vector<Bytes> &parts) { return element(0x30, concat(parts)); }
inline Bytes oid(const hlcASNOid_t &o) { return Bytes(o.der->data, o.der->data + o.der->len); }

// One attribute of a name: its OID, the string tag and the value bytes.
struct Attr {
    const hlcASNOid_t *type;
    uint8_t tag; // 0x0C UTF8String, 0x13 PrintableString, 0x1E BMPString
    Bytes value;
    Bytes rawOid = {}; // the DER of an OID the library does not know, when type is null
};
inline Attr utf8(const hlcASNOid_t &o, const std::string &v) { return {&o, 0x0C, bytes(v)}; }

inline Bytes name(const std::vector<Attr> &attrs)
{
    Bytes rdns;
    for (const auto &a : attrs)
        rdns = concat({rdns, element(0x31, seq({a.type ? oid(*a.type) : a.rawOid, element(a.tag, a.value)}))});
    return element(0x30, rdns);
}

// A GOST R 34.10 key pair on the CryptoPro-A curve made by libhlcrypt from a
// fixed candidate; priv and pub in the library's little-endian form.
struct KeyPair {
    genkey_pair_t kp{};
    Bytes priv, pub;
    explicit KeyPair(uint64_t seed)
    {
        EXPECT_EQ(genkey_pair_alloc(&kp, 32, GENKEY_MASK_NONE, 64), HLC_STATUS_OK);
        sign2012_ctx_t ctx{};
        __sign2012_ctx_init(&ctx, &gost3410_param_GostR3410_2001_CryptoPro_A_ParamSet);
        ctx.keys = &kp;
        Bytes candidate = vrt::test::randomBytes(32, seed);
        EXPECT_EQ(sign2012_generate_pair(&ctx, candidate.data()), HLC_STATUS_OK);
        priv.assign(kp.key.secret.data, kp.key.secret.data + 32);
        pub.assign(kp.pub.data, kp.pub.data + 64);
    }
    ~KeyPair() { genkey_pair_free(&kp); }
    KeyPair(const KeyPair &) = delete;
    KeyPair &operator=(const KeyPair &) = delete;
};

// The public key algorithms the builder writes, with the signature
// algorithm of a certificate signed by such a key.
struct KeyAlg {
    const hlcASNOid_t *key;
    const hlcASNOid_t *digestParams;
    const hlcASNOid_t *signature;
};
inline KeyAlg hlcsp2001() { return {&hlcASNOidid_hlcsp_gost3410_2001_key, &hlcASNOidid_GostR3411_94_CryptoProParamSet, &hlcASNOidid_hlcsp_gost3410_2001}; }
inline KeyAlg hlcsp2012() { return {&hlcASNOidid_hlcsp_gost3410_2012_key, &hlcASNOidid_tc26_gost3411_12_256, &hlcASNOidid_hlcsp_gost3410_2012}; }
inline KeyAlg gost2001() { return {&hlcASNOidid_GostR3410_2001, &hlcASNOidid_GostR3411_94_CryptoProParamSet, &hlcASNOidid_GostR3411_94_with_GostR3410_2001}; }

inline Bytes spki(const KeyAlg &alg, const Bytes &pub)
{
    return seq({seq({oid(*alg.key), seq({oid(hlcASNOidid_GostR3410_2001_CryptoPro_A_ParamSet), oid(*alg.digestParams)})}),
                element(0x03, concat({{0x00}, element(0x04, pub)}))});
}

// The signature of data by the key, as a certificate carries it.
inline Bytes sign(const KeyAlg &alg, KeyPair &key, const Bytes &data)
{
    hlcX509SubjectPKInfo_t s{};
    s.algorithm = alg.key;
    s.key_params = &hlcASNOidid_GostR3410_2001_CryptoPro_A_ParamSet;
    s.digest_params = alg.digestParams;
    s.public_key = {64, key.pub.data()};
    EXPECT_EQ(hlcpPKIXGost3410SubjectPublicKeyInfoValidate(&s), HLC_STATUS_OK);
    binstr_t d{data.size(), const_cast<uint8_t *>(data.data())}, sig{0, nullptr};
    EXPECT_EQ(hlcpPKIXGost3410CreateSignature(&s, &key.kp, &d, &sig), HLC_STATUS_OK);
    Bytes out(sig.data, sig.data + sig.len);
    binstr_free(&sig);
    return out;
}

// A time as a certificate writes it: UTCTime for 13 characters,
// GeneralizedTime for 15.
inline Bytes timeValue(const std::string &t) { return element(t.size() == 13 ? 0x17 : 0x18, bytes(t)); }

struct CertSpec {
    KeyAlg alg = gost2001();
    Bytes serial{0x01};
    std::vector<Attr> issuer{utf8(hlcASNOidid_at_commonName, "Builder")};
    std::vector<Attr> subject{utf8(hlcASNOidid_at_commonName, "Builder")};
    std::string notBefore = "200101000000Z", notAfter = "20991231235959Z";
    Bytes extensions; // the Extension elements, without the wrapper
};

// A v3 certificate with the subject key `subject`, signed by `signer` (the
// issuer's key, whose algorithm is signerAlg).
inline Bytes buildCert(const CertSpec &c, const KeyPair &subject, KeyPair &signer, const KeyAlg &signerAlg)
{
    Bytes algId = seq({oid(*signerAlg.signature)});
    std::vector<Bytes> tbs = {element(0xA0, element(0x02, {0x02})), element(0x02, c.serial), algId, name(c.issuer),
                              seq({timeValue(c.notBefore), timeValue(c.notAfter)}), name(c.subject),
                              spki(c.alg, subject.pub)};
    if (!c.extensions.empty())
        tbs.push_back(element(0xA3, element(0x30, c.extensions)));
    Bytes body = seq(tbs);
    return seq({body, algId, element(0x03, concat({{0x00}, sign(signerAlg, signer, body)}))});
}

// A self-signed certificate.
inline Bytes buildSelfSigned(CertSpec c, KeyPair &key)
{
    c.issuer = c.subject;
    return buildCert(c, key, key, c.alg);
}

// A degenerate PKCS#7 SignedData carrying the certificates in this order.
inline Bytes p7(const std::vector<Bytes> &certs)
{
    const Bytes signedData{0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
    const Bytes data{0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
    Bytes body = seq({element(0x02, {0x01}), element(0x31, {}), seq({data}), element(0xA0, concat(certs)),
                      element(0x31, {})});
    return seq({signedData, element(0xA0, body)});
}

// Extensions: basicConstraints with cA TRUE (critical or not) and an
// extended key usage of serverAuth.
inline Bytes caExtension(bool critical)
{
    Bytes value = element(0x04, seq({element(0x01, {0xFF})}));
    return critical ? seq({Bytes{0x06, 0x03, 0x55, 0x1D, 0x13}, element(0x01, {0xFF}), value})
                    : seq({Bytes{0x06, 0x03, 0x55, 0x1D, 0x13}, value});
}
inline Bytes serverAuthExtension()
{
    return seq({Bytes{0x06, 0x03, 0x55, 0x1D, 0x25},
                element(0x04, seq({Bytes{0x06, 0x08, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x01}}))});
}

// ---- openssl-made hierarchy ----

// "label" followed by a big-endian hex number in `openssl pkey -text`, as
// 32 little-endian bytes.
inline Bytes leField(const std::string &text, const std::string &label)
{
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(label + R"(\s*([0-9A-Fa-f:\s]+))")))
        return {};
    std::string hex;
    for (char ch : m[1].str())
        if (std::isxdigit(static_cast<unsigned char>(ch)))
            hex += ch;
    while (hex.size() < 64)
        hex.insert(hex.begin(), '0');
    Bytes b = vrt::test::fromHex(hex);
    std::reverse(b.begin(), b.end());
    return b;
}

inline void writeText(const std::string &path, const std::string &s) { vrt::test::writeFile(path, bytes(s)); }

// The fixture files live in one folder of the build tree shared by every
// process of the test program (ctest starts one per test): the first
// process builds them in a folder of its own and renames it into place.
struct Hierarchy {
    std::string dir;
    vrt::test::TempDir scratch; // this process's own outputs
    bool ok = true;

    std::string path(const std::string &n) const { return dir + "/" + n; }
    Bytes der(const std::string &n) const { return vrt::test::readFile(path(n + ".der")); }
    std::string derStr(const std::string &n) const { return str(der(n)); }
    // The private key of a key file, little-endian.
    Bytes privateKey(const std::string &keyName) const
    {
        auto r = vrt::test::runOpenssl({"pkey", "-in", path(keyName + ".key"), "-text", "-noout"});
        return leField(r.output, "Private key:");
    }
    // A DER PKCS#7 bundle of the named certificates, in this order, written by openssl.
    Bytes bundle(const std::vector<std::string> &names) const
    {
        const std::string out = scratch.file("bundle.p7b");
        std::vector<std::string> args = {"crl2pkcs7", "-nocrl", "-outform", "DER", "-out", out};
        for (const auto &n : names) {
            args.push_back("-certfile");
            args.push_back(path(n + ".pem"));
        }
        EXPECT_EQ(vrt::test::runOpenssl(args).status, 0);
        return vrt::test::readFile(out);
    }

    bool run(const std::vector<std::string> &args)
    {
        auto r = vrt::test::runOpenssl(args);
        if (r.status != 0) {
            ADD_FAILURE() << "openssl " << args[0] << " failed: " << r.output;
            ok = false;
        }
        return r.status == 0;
    }
    void key(const std::string &n)
    {
        run({"genpkey", "-algorithm", "gost2001", "-pkeyopt", "paramset:A", "-out", path(n + ".key")});
    }
    void toDer(const std::string &n) { run({"x509", "-in", path(n + ".pem"), "-outform", "DER", "-out", path(n + ".der")}); }
    void selfSigned(const std::string &n, const std::string &keyName, const std::string &subj, const std::string &ext)
    {
        run({"req", "-x509", "-new", "-key", path(keyName + ".key"), "-subj", subj, "-days", "3650", "-config",
             path("ca.cnf"), "-extensions", ext, "-set_serial", "0x7F", "-out", path(n + ".pem")});
        toDer(n);
    }
    void issued(const std::string &n, const std::string &keyName, const std::string &subj, const std::string &ext,
                const std::string &ca, const std::string &caKey, const std::string &serial)
    {
        run({"req", "-new", "-key", path(keyName + ".key"), "-subj", subj, "-config", path("ca.cnf"), "-out",
             path(n + ".csr")});
        run({"x509", "-req", "-in", path(n + ".csr"), "-CA", path(ca + ".pem"), "-CAkey", path(caKey + ".key"),
             "-set_serial", serial, "-days", "3650", "-extfile", path("ca.cnf"), "-extensions", ext, "-out",
             path(n + ".pem")});
        toDer(n);
    }
    // A certificate with fixed dates (YYMMDDHHMMSSZ), through `openssl ca`.
    void dated(const std::string &n, const std::string &keyName, const std::string &subj, const std::string &ext,
               const std::string &ca, const std::string &caKey, const std::string &from, const std::string &to)
    {
        run({"req", "-new", "-key", path(keyName + ".key"), "-subj", subj, "-config", path("ca.cnf"), "-out",
             path(n + ".csr")});
        run({"ca", "-batch", "-notext", "-config", path("ca.cnf"), "-in", path(n + ".csr"), "-cert",
             path(ca + ".pem"), "-keyfile", path(caKey + ".key"), "-startdate", from, "-enddate", to, "-extensions",
             ext, "-out", path(n + ".pem")});
        toDer(n);
    }
    // A CRL of the CA with the given index lines and thisUpdate.
    void crl(const std::string &n, const std::string &ca, const std::string &caKey, const std::string &index,
             const std::string &lastUpdate)
    {
        writeText(path("index.txt"), index);
        run({"ca", "-gencrl", "-config", path("ca.cnf"), "-cert", path(ca + ".pem"), "-keyfile",
             path(caKey + ".key"), "-crl_lastupdate", lastUpdate, "-crl_nextupdate", "20400101000000Z", "-out",
             path(n + ".pem")});
        run({"crl", "-in", path(n + ".pem"), "-outform", "DER", "-out", path(n + ".der")});
        writeText(path("index.txt"), "");
    }
};

// An index.txt line of a revoked certificate.
inline std::string revoked(const std::string &serial, const std::string &date)
{
    return "R\t301231235959Z\t" + date + "\t" + serial + "\tunknown\t/CN=r" + serial + "\n";
}

// All keys are GOST R 34.10-2001 on the CryptoPro-A curve.
//  root        /CN=Test Root/O=Test, self-signed CA
//  inter       /CN=Test Inter, issued by root, serial 10
//  server      /CN=server.test, serverAuth, issued by inter, serial 20
//  server2     another server certificate of inter, serial 21
//  client      /CN=client.test, clientAuth, issued by inter, serial 30
//  interExpired, interCaKU, interNoCertSign: inter's key and name, expired /
//              with keyUsage keyCertSign + cRLSign only / without keyCertSign
//  serverExpired: server's key and name, expired
//  rootRenamed /CN=Other Root, root's key
//  foreignRoot root's name with another key; foreignServer issued by it
//  selfServer  self-signed, serverAuth
//  crl         root's CRL, thisUpdate 2020-01-01: 20 revoked in 2024, 21 in 2049
//  crlPrefix   root's CRL revoking serial 2000 only
//  crlInter    root's CRL revoking inter (serial 10)
//  crlNoCN     a CRL of a CA whose name has no commonName
//  rootCrlEmpty root's CRL revoking nobody
//  interCrl    inter's CRL: 20 revoked in 2024, 21 in 2049; interCrlPrefix
//              revokes 2000 only; interCrlEmpty nobody
inline const Hierarchy &hierarchy()
{
    static std::unique_ptr<Hierarchy> h;
    if (h)
        return *h;
    h = std::make_unique<Hierarchy>();
    Hierarchy &x = *h;
    const std::string final = CK_FIXTURES_DIR;
    x.dir = final;
    if (vrt::test::runCommand({"test", "-f", final + "/done"}).status == 0)
        return x;
    const std::string d = final + ".build." + std::to_string(getpid());
    vrt::test::runCommand({"rm", "-rf", d});
    vrt::test::runCommand({"mkdir", "-p", d});
    x.dir = d;
    writeText(d + "/ca.cnf",
              "[ca]\ndefault_ca = CA_default\n"
              "[CA_default]\ndatabase = " + d + "/index.txt\nnew_certs_dir = " + d + "\nserial = " + d +
                  "/serial\ncrlnumber = " + d + "/crlnumber\ndefault_md = default\npolicy = pol\n"
                  "unique_subject = no\n"
                  "[pol]\ncommonName = optional\norganizationName = optional\n"
                  "[req]\ndistinguished_name = dn\n[dn]\n"
                  "[v3_root]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
                  "[v3_inter]\nbasicConstraints = CA:TRUE\n"
                  "keyUsage = digitalSignature,keyEncipherment,keyCertSign,cRLSign\n"
                  "[v3_inter_caku]\nbasicConstraints = CA:TRUE\nkeyUsage = keyCertSign,cRLSign\n"
                  "[v3_inter_nocertsign]\nbasicConstraints = CA:TRUE\nkeyUsage = digitalSignature,cRLSign\n"
                  "[v3_server]\nbasicConstraints = CA:FALSE\n"
                  "keyUsage = digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment,keyAgreement\n"
                  "extendedKeyUsage = serverAuth\n"
                  "[v3_client]\nbasicConstraints = CA:FALSE\nkeyUsage = digitalSignature,keyEncipherment\n"
                  "extendedKeyUsage = clientAuth\n");
    writeText(d + "/index.txt", "");
    writeText(d + "/serial", "40\n");
    writeText(d + "/crlnumber", "01\n");
    for (const char *k : {"root", "inter", "server", "server2", "client", "foreign", "noCN"})
        x.key(k);
    x.selfSigned("root", "root", "/CN=Test Root/O=Test", "v3_root");
    x.issued("inter", "inter", "/CN=Test Inter", "v3_inter", "root", "root", "0x10");
    x.issued("server", "server", "/CN=server.test", "v3_server", "inter", "inter", "0x20");
    x.issued("server2", "server2", "/CN=server2.test", "v3_server", "inter", "inter", "0x21");
    x.issued("client", "client", "/CN=client.test", "v3_client", "inter", "inter", "0x30");
    x.dated("interExpired", "inter", "/CN=Test Inter", "v3_inter", "root", "root", "200101000000Z", "210101000000Z");
    x.issued("interCaKU", "inter", "/CN=Test Inter", "v3_inter_caku", "root", "root", "0x12");
    x.issued("interNoCertSign", "inter", "/CN=Test Inter", "v3_inter_nocertsign", "root", "root", "0x13");
    x.dated("serverExpired", "server", "/CN=server.test", "v3_server", "inter", "inter", "200101000000Z",
            "210101000000Z");
    x.selfSigned("rootRenamed", "root", "/CN=Other Root", "v3_root");
    x.selfSigned("foreignRoot", "foreign", "/CN=Test Root/O=Test", "v3_root");
    x.issued("foreignServer", "server", "/CN=server.test", "v3_server", "foreignRoot", "foreign", "0x20");
    x.selfSigned("selfServer", "server", "/CN=server.test", "v3_server");
    x.selfSigned("noCNRoot", "noCN", "/O=Only Org", "v3_root");
    x.crl("crl", "root", "root", revoked("20", "240102030405Z") + revoked("21", "490101000000Z"), "20200101000000Z");
    x.crl("crlPrefix", "root", "root", revoked("2000", "240102030405Z"), "20200101000000Z");
    x.crl("crlInter", "root", "root", revoked("10", "240102030405Z"), "20200101000000Z");
    x.crl("crlNoCN", "noCNRoot", "noCN", revoked("01", "240102030405Z"), "20210101000000Z");
    x.crl("rootCrlEmpty", "root", "root", "", "20200101000000Z");
    x.crl("interCrl", "inter", "inter", revoked("20", "240102030405Z") + revoked("21", "490101000000Z"),
          "20200101000000Z");
    x.crl("interCrlPrefix", "inter", "inter", revoked("2000", "240102030405Z"), "20200101000000Z");
    x.crl("interCrlEmpty", "inter", "inter", "", "20200101000000Z");
    if (!x.ok)
        return x;
    writeText(d + "/done", "");
    // Another process may have finished first: then its folder stays and
    // this one goes.
    if (rename(d.c_str(), final.c_str()) == 0 || vrt::test::runCommand({"test", "-f", final + "/done"}).status == 0) {
        vrt::test::runCommand({"rm", "-rf", d});
        x.dir = final;
    }
    return x;
}

// The named CRLs as one CRL input: DER lists back to back.
inline Bytes crls(const std::vector<std::string> &names)
{
    Bytes out;
    for (const auto &n : names) {
        Bytes d = hierarchy().der(n);
        out.insert(out.end(), d.begin(), d.end());
    }
    return out;
}

#define PKIFX_REQUIRE()                                                                                    \
    do {                                                                                                   \
        CK_SKIP_WITHOUT_GOST();                                                                            \
        ASSERT_TRUE(pkifx::hierarchy().ok);                                                                \
    } while (0)

} // namespace pkifx
