#include "pki_fixtures.h"

#include "logger.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

namespace v4test {

using vrt::test::runOpenssl;

namespace {

void writeTextFile(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

bool opensslOk(const std::vector<std::string> &args)
{
    auto r = runOpenssl(args);
    if (r.status != 0) {
        std::string cmd;
        for (const auto &a : args)
            cmd += a + " ";
        ADD_FAILURE() << "openssl failed: " << cmd;
        return false;
    }
    return true;
}

// Fills the paths of `pki` under folder d and, when `make` is set, makes the files.
bool buildPki(const std::string &d, Pki *p, bool make)
{
    p->dir = d;
    auto f = [&d](const char *name) { return d + "/" + name; };
    auto ossl = [make](const std::vector<std::string> &args) { return !make || opensslOk(args); };
    auto writeText = [make](const std::string &path, const std::string &text) {
        if (make)
            writeTextFile(path, text);
    };

    writeText(f("req.cnf"), "oid_section = new_oids\n[new_oids]\nINNLE = 1.2.643.100.4\n"
                            "[req]\ndistinguished_name = dn\nstring_mask = utf8only\nutf8 = yes\n[dn]\n");
    writeText(f("ca.cnf"),
              "[ca]\ndefault_ca = CA_default\n[CA_default]\ndir = " + d +
                  "\ndatabase = $dir/index.txt\nnew_certs_dir = $dir\ncertificate = $dir/ca.pem\n"
                  "private_key = $dir/ca.key\nserial = $dir/serial\ndefault_md = md_gost12_256\n"
                  "default_crl_days = 30\npolicy = policy_any\nunique_subject = no\n"
                  "[policy_any]\ncommonName = supplied\n"
                  "[crl_ext]\nfreshestCRL = URI:http://example.test/delta.crl\n"
                  "[user_ext]\nbasicConstraints = CA:FALSE\nkeyUsage = digitalSignature, keyEncipherment\n"
                  "extendedKeyUsage = clientAuth\nsubjectKeyIdentifier = hash\n"
                  "authorityKeyIdentifier = keyid\n"
                  "crlDistributionPoints = URI:http://example.test/ca.crl\n");
    writeText(f("index.txt"), "");
    writeText(f("serial"), "1A2B3C\n");

    p->caPem = f("ca.pem");
    p->caKey = f("ca.key");
    if (!ossl({"req", "-config", f("req.cnf"), "-x509", "-newkey", "gost2012_256", "-pkeyopt", "paramset:A",
               "-nodes", "-keyout", p->caKey, "-out", p->caPem, "-days", "3650", "-subj",
               "/CN=Тестовый УЦ/C=RU/L=Москва/ST=77/O=Org/OU=Unit/emailAddress=ca@example.test"
               "/SN=Иванов/GN=Иван/title=Boss/street=Lenina 1/SNILS=12345678901/OGRN=1027700000000"
               "/INN=007700000000/INNLE=7700000000/OGRNIP=304770000000000",
               "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"}))
        return false;

    p->userPem = f("user.pem");
    p->userKey = f("user.key");
    p->user2Pem = f("user2.pem");
    const char *users[][3] = {{"user.key", "user.csr", "/CN=User One/O=Org"},
                              {"user2.key", "user2.csr", "/CN=User Two/O=Org"}};
    const std::string outs[] = {p->userPem, p->user2Pem};
    for (int i = 0; i < 2; ++i) {
        if (!ossl({"req", "-config", f("req.cnf"), "-new", "-newkey", "gost2012_256", "-pkeyopt", "paramset:A",
                   "-nodes", "-keyout", f(users[i][0]), "-out", f(users[i][1]), "-subj", users[i][2]}))
            return false;
        if (!ossl({"ca", "-config", f("ca.cnf"), "-batch", "-notext", "-preserveDN", "-in", f(users[i][1]), "-out",
                   outs[i], "-extensions", "user_ext", "-startdate", "20200101000000Z", "-enddate",
                   "20300101000000Z"}))
            return false;
    }

    // One revocation in the past, one in the future.
    writeText(f("index.txt"), "R\t300101000000Z\t200601000000Z,keyCompromise\t1A2B3C\tunknown\t/CN=User One\n"
                              "R\t300101000000Z\t350101000000Z\t1A2B3D\tunknown\t/CN=User Two\n");
    p->crlPem = f("crl.pem");
    if (!ossl({"ca", "-config", f("ca.cnf"), "-gencrl", "-crlexts", "crl_ext", "-out", p->crlPem}))
        return false;
    writeText(f("index.txt"), "");
    p->emptyCrlPem = f("empty_crl.pem");
    if (!ossl({"ca", "-config", f("ca.cnf"), "-gencrl", "-out", p->emptyCrlPem}))
        return false;

    p->ca512Pem = f("ca512.pem");
    p->ca512Key = f("ca512.key");
    p->g2001XchAPem = f("g2001xa.pem");
    p->g2001XchAKey = f("g2001xa.key");
    p->g2001APem = f("g2001a.pem");
    p->g2001AKey = f("g2001a.key");
    p->rsaPem = f("rsa.pem");
    p->tc26APem = f("tc26a.pem");
    struct {
        const char *alg, *paramset;
        std::string key, pem;
        const char *cn;
    } selfSigned[] = {{"gost2012_512", "paramset:A", p->ca512Key, p->ca512Pem, "/CN=CA 512"},
                      {"gost2001", "paramset:XA", p->g2001XchAKey, p->g2001XchAPem, "/CN=GOST 2001 XchA"},
                      {"gost2001", "paramset:A", p->g2001AKey, p->g2001APem, "/CN=GOST 2001 A"},
                      {"gost2012_256", "paramset:TCA", f("tc26a.key"), p->tc26APem, "/CN=TC26 A"},
                      {"rsa:1024", nullptr, f("rsa.key"), p->rsaPem, "/CN=RSA"}};
    for (const auto &s : selfSigned) {
        std::vector<std::string> args{"req", "-x509", "-newkey", s.alg};
        if (s.paramset) {
            args.push_back("-pkeyopt");
            args.push_back(s.paramset);
        }
        for (const char *a : {"-nodes", "-days", "30", "-subj"})
            args.push_back(a);
        args.push_back(s.cn);
        args.insert(args.end(), {"-keyout", s.key, "-out", s.pem});
        if (!ossl(args))
            return false;
    }

    p->bundleDer = f("bundle.p7b");
    if (!ossl({"crl2pkcs7", "-nocrl", "-certfile", p->caPem, "-certfile", p->userPem, "-certfile", p->ca512Pem,
               "-outform", "DER", "-out", p->bundleDer}))
        return false;
    return true;
}

std::unique_ptr<Pki> makePki()
{
    auto p = std::make_unique<Pki>();
    const std::string d = vrt::test::sharedFixtureDir(
        "v4proto-pki", [](const std::string &dir) { Pki scratch; return buildPki(dir, &scratch, true); });
    if (d.empty() || !buildPki(d, p.get(), false))
        return nullptr;
    return p;
}

} // namespace

const Pki *pki()
{
    static std::unique_ptr<Pki> p;
    static std::once_flag once;
    std::call_once(once, [] {
        if (vrt::test::opensslHasGost())
            p = makePki();
    });
    return p.get();
}

Bytes fileBytes(const std::string &path) { return vrt::test::readFile(path); }

std::vector<char> fileChars(const std::string &path)
{
    Bytes b = vrt::test::readFile(path);
    return std::vector<char>(b.begin(), b.end());
}

std::vector<char> derOf(const std::string &pemPath, const char *kind)
{
    auto r = runOpenssl({kind, "-in", pemPath, "-outform", "DER"});
    EXPECT_EQ(r.status, 0) << kind << " " << pemPath;
    return std::vector<char>(r.output.begin(), r.output.end());
}

Bytes privateKeyBigEndian(const std::string &keyPath, size_t length)
{
    auto r = runOpenssl({"pkey", "-in", keyPath, "-text", "-noout"});
    EXPECT_EQ(r.status, 0);
    const std::string marker = "Private key: ";
    size_t at = r.output.find(marker);
    EXPECT_NE(at, std::string::npos);
    if (at == std::string::npos)
        return {};
    size_t end = r.output.find('\n', at);
    std::string hex = r.output.substr(at + marker.size(), end - at - marker.size());
    if (hex.size() % 2)
        hex = "0" + hex;
    Bytes b = vrt::test::fromHex(hex);
    b.insert(b.begin(), length > b.size() ? length - b.size() : 0, 0);
    return b;
}

namespace {
std::mutex g_logMutex;
std::string g_log;
} // namespace

LogCapture::LogCapture()
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_log.clear();
    v4proto::set_on_log([](const char *line) {
        std::lock_guard<std::mutex> l(g_logMutex);
        g_log += line;
    });
}

LogCapture::~LogCapture()
{
    v4proto::set_on_log([](const char *) {});
}

bool LogCapture::contains(const std::string &text) const
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    return g_log.find(text) != std::string::npos;
}

std::string LogCapture::text() const
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    return g_log;
}

} // namespace v4test

namespace v4test {

namespace {

struct Tlv {
    size_t start, header, length;
    size_t end() const { return start + header + length; }
};

Tlv tlvAt(const Bytes &b, size_t pos)
{
    if (pos + 2 > b.size())
        throw std::runtime_error("truncated DER");
    size_t len = b[pos + 1], header = 2;
    if (len & 0x80) {
        size_t n = len & 0x7F;
        len = 0;
        for (size_t i = 0; i < n; ++i)
            len = len << 8 | b.at(pos + 2 + i);
        header += n;
    }
    if (pos + header + len > b.size())
        throw std::runtime_error("truncated DER");
    return {pos, header, len};
}

std::vector<Tlv> children(const Bytes &b, const Tlv &t)
{
    std::vector<Tlv> out;
    for (size_t p = t.start + t.header; p < t.end(); p = out.back().end())
        out.push_back(tlvAt(b, p));
    return out;
}

Bytes encode(uint8_t tag, const Bytes &content)
{
    Bytes out{tag};
    size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else {
        Bytes len;
        for (; n; n >>= 8)
            len.insert(len.begin(), static_cast<uint8_t>(n & 0xFF));
        out.push_back(static_cast<uint8_t>(0x80 | len.size()));
        out.insert(out.end(), len.begin(), len.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes whole(const Bytes &b, const Tlv &t) { return Bytes(b.begin() + t.start, b.begin() + t.end()); }

} // namespace

std::vector<char> withSignatureAlgorithm(const std::vector<char> &der, const Bytes &oidContent)
{
    Bytes b(der.begin(), der.end());
    auto top = children(b, tlvAt(b, 0));
    auto tbs = children(b, top.at(0));
    size_t algIndex = b[tbs.at(0).start] == 0xA0 ? 2 : 1;
    Bytes alg = encode(0x30, encode(0x06, oidContent));
    Bytes tbsContent;
    for (size_t i = 0; i < tbs.size(); ++i) {
        Bytes part = i == algIndex ? alg : whole(b, tbs[i]);
        tbsContent.insert(tbsContent.end(), part.begin(), part.end());
    }
    Bytes content = encode(0x30, tbsContent);
    content.insert(content.end(), alg.begin(), alg.end());
    Bytes sig = whole(b, top.at(2));
    content.insert(content.end(), sig.begin(), sig.end());
    Bytes out = encode(0x30, content);
    return std::vector<char>(out.begin(), out.end());
}

} // namespace v4test
