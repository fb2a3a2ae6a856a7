// Certificates beyond the shared PKI for the validation, provider and TLS
// tests: certificates of the user's key outside their validity period, a
// server certificate under the test CA, an untrusted self-signed server, and
// PKCS#7 bundles in chosen orders. Made once per build by the openssl command.
#pragma once

#include "crypto/pkey_container.h"
#include "pki_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace v4test {

struct CredPki {
    const Pki *base = nullptr;
    std::string dir;
    std::string expiredPem;   // the user's key, valid 2015-2016
    std::string futurePem;    // the user's key, valid 2040-2041
    std::string serverPem, serverKey;       // issued by the CA, serverAuth
    std::string untrustedPem, untrustedKey; // self-signed server
    // Bundles (DER) named by their certificates in order, e.g. "user,ca".
    std::string bundle(const std::string &name) const { return dir + "/" + name + ".p7b"; }
};

namespace credDetail {

inline bool ossl(const std::vector<std::string> &args)
{
    auto r = vrt::test::runOpenssl(args);
    if (r.status != 0) {
        std::string cmd;
        for (const auto &a : args)
            cmd += a + " ";
        ADD_FAILURE() << "openssl failed: " << cmd;
    }
    return r.status == 0;
}

inline const std::map<std::string, std::string> certsByName(const CredPki &c)
{
    return {{"ca", c.base->caPem},       {"user", c.base->userPem},   {"user2", c.base->user2Pem},
            {"ca512", c.base->ca512Pem}, {"expired", c.expiredPem},   {"future", c.futurePem},
            {"tc26a", c.base->tc26APem}, {"server", c.serverPem}};
}

inline const std::vector<std::string> &bundleNames()
{
    static const std::vector<std::string> names{
        "ca",      "user",       "user,ca",   "ca,user",      "user,ca512",   "ca512,ca",   "ca,expired",
        "ca,future", "expired,ca", "future,ca", "user2,ca",   "ca,user2",     "tc26a,ca,ca512", "ca512"};
    return names;
}

inline void fill(CredPki &c, const std::string &d)
{
    c.dir = d;
    c.expiredPem = d + "/expired.pem";
    c.futurePem = d + "/future.pem";
    c.serverPem = d + "/server.pem";
    c.serverKey = d + "/server.key";
    c.untrustedPem = d + "/untrusted.pem";
    c.untrustedKey = d + "/untrusted.key";
}

inline bool make(CredPki &c)
{
    const std::string &d = c.dir;
    const Pki &P = *c.base;
    auto write = [](const std::string &path, const std::string &text) { vrt::test::writeFile(path, vrt::test::Bytes(text.begin(), text.end())); };
    write(d + "/index.txt", "");
    write(d + "/serial", "5A01\n");
    write(d + "/ca.cnf", "[ca]\ndefault_ca = CA_default\n[CA_default]\ndir = " + d +
                             "\ndatabase = $dir/index.txt\nnew_certs_dir = $dir\ncertificate = " + P.caPem +
                             "\nprivate_key = " + P.caKey +
                             "\nserial = $dir/serial\ndefault_md = md_gost12_256\npolicy = policy_any\n"
                             "unique_subject = no\n[policy_any]\ncommonName = supplied\n"
                             "[user_ext]\nbasicConstraints = CA:FALSE\nextendedKeyUsage = clientAuth\n"
                             "[server_ext]\nbasicConstraints = CA:FALSE\nextendedKeyUsage = serverAuth\n"
                             "subjectAltName = IP:127.0.0.1\n");
    struct {
        std::string csr, out, ext, start, end;
    } issued[] = {{P.dir + "/user.csr", c.expiredPem, "user_ext", "20150101000000Z", "20160101000000Z"},
                  {P.dir + "/user.csr", c.futurePem, "user_ext", "20400101000000Z", "20410101000000Z"},
                  {d + "/server.csr", c.serverPem, "server_ext", "20200101000000Z", "20400101000000Z"}};
    if (!ossl({"req", "-new", "-newkey", "gost2012_256", "-pkeyopt", "paramset:A", "-nodes", "-keyout", c.serverKey,
               "-out", d + "/server.csr", "-subj", "/CN=127.0.0.1/O=Server"}))
        return false;
    for (const auto &i : issued)
        if (!ossl({"ca", "-config", d + "/ca.cnf", "-batch", "-notext", "-in", i.csr, "-out", i.out, "-extensions",
                   i.ext, "-startdate", i.start, "-enddate", i.end}))
            return false;
    if (!ossl({"req", "-x509", "-newkey", "gost2012_256", "-pkeyopt", "paramset:A", "-nodes", "-days", "30", "-subj",
               "/CN=127.0.0.1/O=Untrusted", "-keyout", c.untrustedKey, "-out", c.untrustedPem}))
        return false;
    auto byName = certsByName(c);
    for (const auto &name : bundleNames()) {
        std::vector<std::string> args{"crl2pkcs7", "-nocrl"};
        size_t at = 0;
        while (at <= name.size()) {
            size_t comma = std::min(name.find(',', at), name.size());
            args.push_back("-certfile");
            args.push_back(byName.at(name.substr(at, comma - at)));
            at = comma + 1;
        }
        args.insert(args.end(), {"-outform", "DER", "-out", c.bundle(name)});
        if (!ossl(args))
            return false;
    }
    return true;
}

} // namespace credDetail

// Null when the openssl command has no GOST support.
inline const CredPki *credPki()
{
    static std::unique_ptr<CredPki> p;
    static std::once_flag once;
    std::call_once(once, [] {
        const Pki *base = pki();
        if (!base)
            return;
        auto c = std::make_unique<CredPki>();
        c->base = base;
        const std::string d = vrt::test::sharedFixtureDir("v4proto-cred", [base](const std::string &dir) {
            CredPki scratch;
            scratch.base = base;
            credDetail::fill(scratch, dir);
            return credDetail::make(scratch);
        });
        if (d.empty())
            return;
        credDetail::fill(*c, d);
        p = std::move(c);
    });
    return p.get();
}

inline V4SecContainer secretOf(const std::string &s)
{
    V4SecContainer c;
    c.assign(reinterpret_cast<const uint8_t *>(s.data()), s.size());
    return c;
}

// A key container of the given kind holding the private key of a PEM key
// file (stored little-endian), under `password`.
inline std::vector<char> containerOf(const std::string &keyPath, size_t keyLength, const std::string &password,
                                     bool pbkdf2 = false, uint64_t seedSeed = 1)
{
    vrt::test::Bytes priv = privateKeyBigEndian(keyPath, keyLength);
    std::reverse(priv.begin(), priv.end());
    // The PBKDF2 record takes a 32-byte salt, PKCS#15 a 24-byte one.
    vrt::test::Bytes seedBytes = vrt::test::randomBytes(40, seedSeed),
                     salt = vrt::test::randomBytes(pbkdf2 ? 32 : 24, seedSeed + 1);
    V4MaskedSecContainer key(priv.data(), priv.size()), seed(seedBytes.data(), seedBytes.size());
    V4SecContainer saltC;
    saltC.assign(salt.data(), salt.size());
    auto c = pbkdf2 ? crypto::createPBKDF2Container() : crypto::createPcks15Container();
    // A 512-bit key needs the 512-bit key usage and the new format.
    unsigned short usage = keyLength == 64 ? 0x80 : 0;
    unsigned int flags = keyLength == 64 ? 1 : 0;
    if (!c->generate(key, seed, secretOf(password), saltC, 0, usage, flags)) {
        ADD_FAILURE() << "container generation failed for " << keyPath;
        return {};
    }
    return c->getBinary();
}

} // namespace v4test
