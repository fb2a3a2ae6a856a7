// Certificates, CRLs, a PKCS#7 bundle and requests made by openssl with the
// GOST engine, once per test program; DER surgery helpers to damage them;
// and the seeding of the library's own generator that signing needs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "hlcrypt/hlcrypt.h"
#include "test_util.h"

namespace x509fx {

using vrt::test::Bytes;

// Leaves issued by the 512-bit CA: key algorithm, openssl parameter set,
// serial (hex), file stem.
struct Leaf {
    const char *alg;
    const char *paramset;
    const char *serial;
    const char *name;
};
inline const std::vector<Leaf> &leaves()
{
    static const std::vector<Leaf> l = {
        {"gost2012_256", "A", "1001", "leaf12a"},
        {"gost2012_256", "XA", "1002", "leaf12xa"},
        {"gost2001", "A", "1003", "leaf01a"},
        {"gost2001", "XA", "1004", "leaf01xa"},
    };
    return l;
}

struct Files {
    std::string dir;  // shared by the test processes of this build
    bool ok = false;
    std::string path(const std::string &name) const { return dir + "/" + name; }
    Bytes der(const std::string &name) const { return vrt::test::readFile(path(name)); }
};

inline bool run(const std::vector<std::string> &args, std::string *out = nullptr)
{
    auto r = vrt::test::runOpenssl(args);
    if (r.status != 0)
        ADD_FAILURE() << "openssl " << args[0] << " failed: " << r.output;
    if (out)
        *out = r.output;
    return r.status == 0;
}

inline void writeText(const std::string &path, const std::string &s)
{
    vrt::test::writeFile(path, Bytes(s.begin(), s.end()));
}

// ---- DER surgery ----

struct Tlv {
    size_t off = 0, hdr = 0, len = 0;  // element at off: hdr header octets, len content octets
    size_t end() const { return off + hdr + len; }
};

inline Tlv tlvAt(const Bytes &d, size_t off)
{
    Tlv t;
    t.off = off;
    size_t i = off + 1;
    uint8_t l = d.at(i++);
    if (l < 0x80) {
        t.len = l;
    } else {
        for (int k = l & 0x7F; k > 0; k--)
            t.len = (t.len << 8) | d.at(i++);
    }
    t.hdr = i - off;
    return t;
}

inline std::vector<Tlv> children(const Bytes &d, const Tlv &parent)
{
    std::vector<Tlv> out;
    for (size_t p = parent.off + parent.hdr; p < parent.end();) {
        out.push_back(tlvAt(d, p));
        p = out.back().end();
    }
    return out;
}

inline Bytes slice(const Bytes &d, const Tlv &t) { return Bytes(d.begin() + t.off, d.begin() + t.end()); }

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

// The element with the identifier written in the high-tag-number form
// (1F, then the number) although the number fits in the first octet.
inline Bytes highTagElement(uint8_t number, const Bytes &content)
{
    Bytes e = element(0x1F, content);
    e.insert(e.begin() + 1, number);
    return e;
}

inline Bytes concat(const std::vector<Bytes> &parts)
{
    Bytes out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The offset of the first occurrence of needle in d at or after from.
inline size_t find(const Bytes &d, const Bytes &needle, size_t from = 0)
{
    auto it = std::search(d.begin() + from, d.end(), needle.begin(), needle.end());
    return it == d.end() ? std::string::npos : size_t(it - d.begin());
}

// Rebuilds the element t of d with the element at the child path (indices
// below t) replaced by `with`, or removed when `with` is empty. Lengths
// above it are recomputed; single-octet tags only.
inline Bytes replaceIn(const Bytes &d, const Tlv &t, const std::vector<size_t> &path, size_t depth, const Bytes &with)
{
    if (depth == path.size())
        return with;
    Bytes content;
    auto kids = children(d, t);
    for (size_t i = 0; i < kids.size(); i++)
        content = concat({content, i == path[depth] ? replaceIn(d, kids[i], path, depth + 1, with) : slice(d, kids[i])});
    return element(d[t.off], content);
}
inline Bytes replaceAt(const Bytes &d, const std::vector<size_t> &path, const Bytes &with)
{
    return replaceIn(d, tlvAt(d, 0), path, 0, with);
}
// The element at a child path.
inline Tlv elementAt(const Bytes &d, const std::vector<size_t> &path)
{
    Tlv t = tlvAt(d, 0);
    for (size_t i : path)
        t = children(d, t).at(i);
    return t;
}
inline Bytes contentOf(const Bytes &d, const Tlv &t) { return Bytes(d.begin() + t.off + t.hdr, d.begin() + t.end()); }

// Path of the Extensions list of a v3 certificate (the last TBS member).
inline std::vector<size_t> extensionsPath(const Bytes &cert)
{
    auto tbs = children(cert, children(cert, tlvAt(cert, 0)).at(0));
    return {0, tbs.size() - 1, 0};
}
// Path of the Extension whose extnID is the given OID record.
inline std::vector<size_t> extensionPath(const Bytes &cert, const hlcASNOid_t *oid)
{
    auto path = extensionsPath(cert);
    auto exts = children(cert, elementAt(cert, path));
    Bytes der(oid->der->data, oid->der->data + oid->der->len);
    for (size_t k = 0; k < exts.size(); k++) {
        if (slice(cert, children(cert, exts[k]).at(0)) == der) {
            path.push_back(k);
            return path;
        }
    }
    ADD_FAILURE() << "no extension " << oid->name;
    return {};
}

// ---- the fixtures ----

inline std::string caConfig(const std::string &d)
{
    return "[ca]\ndefault_ca = CA_default\n"
           "[CA_default]\ndatabase = " + d + "/index.txt\ncrlnumber = " + d + "/crlnumber\n"
           "default_md = default\ncrl_extensions = crl_ext\n"
           "[crl_ext]\nauthorityKeyIdentifier = keyid\n"
           "[req]\ndistinguished_name = dn\n[dn]\n"
           "[v3_ca]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
           "subjectKeyIdentifier = hash\n"
           "[leaf_ext]\nbasicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature,keyEncipherment\n"
           "subjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\n"
           "extendedKeyUsage = clientAuth\n";
}

// An index.txt line of a revoked certificate.
inline std::string revokedLine(const std::string &serial, const std::string &reason)
{
    return "R\t301231235959Z\t240102030405Z" + (reason.empty() ? "" : "," + reason) + "\t" + serial +
           "\tunknown\t/CN=r" + serial + "\n";
}

// ca.der (GOST 2012-512 set A, self-signed, CA extensions), the leaves of
// leaves() as <name>.der with their keys and requests (<name>.key,
// <name>.csr.der), rsa.der, p7.der (degenerate SignedData: ca, leaf12a,
// leaf12xa), cms.der and cms-noattr.der (SignedData of a short text signed
// by leaf12a, with and without signed attributes, certificates leaf12a and
// ca), crl.der (three entries, nextUpdate), many.der (600 entries,
// reasons on two of three), nonext.der (no nextUpdate: crl.der's body
// without it, signed again with the CA key).
inline bool makeFiles(const std::string &d)
{
    writeText(d + "/ca.cnf", caConfig(d));
    writeText(d + "/crlnumber", "01\n");
    const std::string c = d + "/ca.cnf";
    bool ok = run({"req", "-x509", "-newkey", "gost2012_512", "-pkeyopt", "paramset:A", "-nodes", "-keyout",
                   d + "/ca.key", "-out", d + "/ca.pem", "-subj", "/C=RU/O=Test CA/CN=Root 512", "-days", "30",
                   "-set_serial", "0x7F", "-config", c, "-extensions", "v3_ca"}) &&
              run({"x509", "-in", d + "/ca.pem", "-outform", "DER", "-out", d + "/ca.der"});
    for (const auto &l : leaves()) {
        const std::string n = d + "/" + l.name;
        ok = ok &&
             run({"req", "-new", "-newkey", l.alg, "-pkeyopt", std::string("paramset:") + l.paramset, "-nodes",
                  "-keyout", n + ".key", "-out", n + ".csr", "-subj", std::string("/O=Org/CN=") + l.name, "-config",
                  c}) &&
             run({"req", "-in", n + ".csr", "-outform", "DER", "-out", n + ".csr.der"}) &&
             run({"x509", "-req", "-in", n + ".csr", "-CA", d + "/ca.pem", "-CAkey", d + "/ca.key", "-set_serial",
                  std::string("0x") + l.serial, "-days", "10", "-extfile", c, "-extensions", "leaf_ext", "-out",
                  n + ".pem"}) &&
             run({"x509", "-in", n + ".pem", "-outform", "DER", "-out", n + ".der"});
    }
    ok = ok &&
         run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/rsa.key", "-outform", "DER", "-out",
              d + "/rsa.der", "-subj", "/CN=RSA", "-days", "10", "-config", c}) &&
         run({"crl2pkcs7", "-nocrl", "-certfile", d + "/ca.pem", "-certfile", d + "/leaf12a.pem", "-certfile",
              d + "/leaf12xa.pem", "-outform", "DER", "-out", d + "/p7.der"});
    writeText(d + "/cms.txt", "signed text\n");
    for (const char *variant : {"", "-noattr"}) {
        std::vector<std::string> args = {"cms", "-sign", "-signer", d + "/leaf12a.pem", "-inkey", d + "/leaf12a.key",
                                         "-certfile", d + "/ca.pem", "-nodetach", "-outform", "DER", "-in",
                                         d + "/cms.txt", "-out", d + "/cms" + variant + ".der"};
        if (*variant)
            args.push_back(variant);
        ok = ok && run(args);
    }

    // Three entries: leaf12a (keyCompromise), 0BAD (no reason), leaf01a (superseded).
    writeText(d + "/index.txt", revokedLine("1001", "keyCompromise") + revokedLine("0BAD", "") +
                                    revokedLine("1003", "superseded"));
    ok = ok && run({"ca", "-config", c, "-keyfile", d + "/ca.key", "-cert", d + "/ca.pem", "-gencrl", "-crldays", "30",
                    "-out", d + "/crl.pem"}) &&
         run({"crl", "-in", d + "/crl.pem", "-outform", "DER", "-out", d + "/crl.der"});

    std::string many;
    for (int i = 0; i < 600; i++) {
        char serial[8];
        snprintf(serial, sizeof serial, "%04X", 0x2000 + i);
        many += revokedLine(serial, i % 3 == 0 ? "keyCompromise" : i % 3 == 1 ? "" : "superseded");
    }
    writeText(d + "/index.txt", many);
    ok = ok && run({"ca", "-config", c, "-keyfile", d + "/ca.key", "-cert", d + "/ca.pem", "-gencrl", "-crldays", "7",
                    "-out", d + "/many.pem"}) &&
         run({"crl", "-in", d + "/many.pem", "-outform", "DER", "-out", d + "/many.der"});

    // openssl ca always writes nextUpdate: take it out of crl.der and sign again.
    if (ok) {
        Bytes crl = vrt::test::readFile(d + "/crl.der");
        Tlv list = tlvAt(crl, 0);
        auto top = children(crl, list);
        auto members = children(crl, top[0]);  // version, signature, issuer, thisUpdate, nextUpdate, ...
        Bytes body;
        for (size_t i = 0; i < members.size(); i++)
            if (i != 4)
                body = concat({body, slice(crl, members[i])});
        Bytes tbs = element(0x30, body);
        vrt::test::writeFile(d + "/nonext.tbs", tbs);
        ok = run({"dgst", "-md_gost12_512", "-sign", d + "/ca.key", "-out", d + "/nonext.sig", d + "/nonext.tbs"});
        if (ok) {
            Bytes sig = vrt::test::readFile(d + "/nonext.sig");
            sig.insert(sig.begin(), 0);
            vrt::test::writeFile(d + "/nonext.der",
                                 element(0x30, concat({tbs, slice(crl, top[1]), element(0x03, sig)})));
        }
    }
    return ok;
}

inline const Files &files()
{
    static std::unique_ptr<Files> f;
    if (f)
        return *f;
    f = std::make_unique<Files>();
    f->dir = vrt::test::sharedFixtureDir("hlcrypt-x509", makeFiles);
    f->ok = !f->dir.empty();
    return *f;
}

// Signing draws k from the library's own generator, which refuses (13)
// until it is seeded: seed it once from a fixed seed the regulation test
// accepts.
inline void seedLibraryGenerator()
{
    ASSERT_EQ(hlcInit(), HLC_STATUS_OK);
    if (random_get_ready_percent(nullptr) >= 100)
        return;
    for (uint64_t s = 1; s < 1000; s++) {
        Bytes b = vrt::test::randomBytes(RANDOM_SEED_LEN, s);
        random_seed_t seed;
        memcpy(seed.bytes, b.data(), RANDOM_SEED_LEN);
        if (random_set_custom_seed(nullptr, &seed, nullptr) == HLC_STATUS_OK)
            break;
    }
    ASSERT_EQ(random_get_ready_percent(nullptr), 100);
}

// A key pair made by the library from a fixed candidate.
struct KeyPair {
    genkey_pair_t kp{};
    KeyPair(const sign2012_par_t *par, uint64_t seed, int32_t kind = GENKEY_MASK_NONE)
    {
        const size_t n = par->bits / 8;
        EXPECT_EQ(genkey_pair_alloc(&kp, n, kind, 2 * n), HLC_STATUS_OK);
        sign2012_ctx_t ctx{};
        __sign2012_ctx_init(&ctx, par);
        ctx.keys = &kp;
        Bytes candidate = vrt::test::randomBytes(n, seed);
        EXPECT_EQ(sign2012_generate_pair(&ctx, candidate.data()), HLC_STATUS_OK);
    }
    ~KeyPair() { genkey_pair_free(&kp); }
    KeyPair(const KeyPair &) = delete;
    KeyPair &operator=(const KeyPair &) = delete;
};

// The DER of a GOST SubjectPublicKeyInfo written by the library.
inline Bytes spkiDer(const hlcX509SubjectPKInfo_t &spki)
{
    hlcASNObject_t o;
    hlcASNObjectInit(&o);
    hlcpASNObjectIterator_t it;
    hlcpASNEncodeIteratorInit(&it, &o, nullptr);
    EXPECT_EQ(hlcpX509SubjectPKInfoEncode(&spki, &it), HLC_STATUS_OK);
    binstr_t der{0, nullptr};
    EXPECT_EQ(hlcpASNObjectEncode(&o, &der), HLC_STATUS_OK);
    Bytes out(der.data, der.data + der.len);
    binstr_free(&der);
    hlcASNObjectFree(&o);
    return out;
}

#define X509FX_REQUIRE()                                                                                   \
    do {                                                                                                   \
        if (!vrt::test::opensslHasGost())                                                                  \
            GTEST_SKIP() << "openssl has no GOST engine";                                                  \
        ASSERT_TRUE(x509fx::files().ok);                                                                   \
    } while (0)

} // namespace x509fx
