/*
 * Builds GOST certificate fixtures by running the openssl command and hands tests a struct of
 * paths to the files. pki() provides the base set; credPki() provides a second set issued by the
 * base CA, so it calls pki() first. Each set is built at most once per process under its own
 * once_flag, and the result, null included, is kept for later calls. The files go into a folder
 * obtained from sharedFixtureDir, and the paths are then worked out again from the folder name it
 * returns. A failed openssl run is reported as a test failure and ends the build.
 */
#include "gost_pki.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace v4test {

using vrt::test::runOpenssl;

namespace {

void writeTextFile(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// ADD_FAILURE marks the running test as failed but does not leave the function, so callers must
// still look at the result and stop.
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
    // With make unset each step counts as a success without being run, so the function reaches its
    // end and sets every path. This keeps a single list of file names for both passes.
    auto ossl = [make](const std::vector<std::string> &args) { return !make || opensslOk(args); };
    auto writeText = [make](const std::string &path, const std::string &text) {
        if (make)
            writeTextFile(path, text);
    };

    // INNLE is declared here because the CA subject below uses it by name. The utf8 settings make
    // openssl read the Cyrillic subject values as UTF-8.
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
    // openssl ca takes the next serial from this file and adds one after each certificate, so the
    // loop below gives 1A2B3C to the first user and 1A2B3D to the second. The revocation entries
    // further down name these serials literally, so the two places must change together.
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
        // -batch suppresses the confirmation prompts, which would otherwise wait for input.
        // -preserveDN keeps O=Org in the subject although the policy lists only the common name.
        if (!ossl({"ca", "-config", f("ca.cnf"), "-batch", "-notext", "-preserveDN", "-in", f(users[i][1]), "-out",
                   outs[i], "-extensions", "user_ext", "-startdate", "20200101000000Z", "-enddate",
                   "20300101000000Z"}))
            return false;
    }

    // One revocation in the past, one in the future.
    writeText(f("index.txt"), "R\t300101000000Z\t200601000000Z,keyCompromise\t1A2B3C\tunknown\t/CN=User One\n"
                              "R\t300101000000Z\t350101000000Z\t1A2B3D\tunknown\t/CN=User Two\n");
    // openssl ca builds the CRL from the R lines just written, which replace what the signing loop
    // recorded. Serial 1A2B3C is revoked as of 2020-06-01 for keyCompromise, and 1A2B3D as of
    // 2035-01-01 with no reason.
    p->crlPem = f("crl.pem");
    if (!ossl({"ca", "-config", f("ca.cnf"), "-gencrl", "-crlexts", "crl_ext", "-out", p->crlPem}))
        return false;
    // The database is emptied only after crl.pem exists, so that the second CRL has no entries.
    // Without -crlexts it also lacks the Freshest CRL extension.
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
    // A null paramset leaves out -pkeyopt, as the RSA row needs, since paramset is an option of
    // the GOST algorithms. The keys of the tc26a and rsa rows are written to disk but have no
    // field in Pki.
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

// The scratch object in the callback only drives the making of the files and is thrown away. The
// second pass fills the real object from the returned folder, so its paths do not depend on
// whether the callback ran.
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
    // A missing GOST engine or a failed build leaves p null. call_once does not run again after a
    // normal return, so later calls get null at once instead of repeating the openssl runs.
    std::call_once(once, [] {
        if (vrt::test::opensslHasGost())
            p = makePki();
    });
    return p.get();
}

namespace {

// Needs c.base set and fill() already applied, since it copies their paths. makeCred() looks names
// up with at(), which throws on an unknown one, so a new bundle member needs an entry here.
const std::map<std::string, std::string> certsByName(const CredPki &c)
{
    return {{"ca", c.base->caPem},       {"user", c.base->userPem},   {"user2", c.base->user2Pem},
            {"ca512", c.base->ca512Pem}, {"expired", c.expiredPem},   {"future", c.futurePem},
            {"tc26a", c.base->tc26APem}, {"server", c.serverPem}};
}

// Each string is both recipe and file name: "user,ca" packs the user certificate and then the CA
// into user,ca.p7b. CredPki::bundle() only joins strings, so a name not listed here gives a path
// to a file that was not made.
const std::vector<std::string> &bundleNames()
{
    static const std::vector<std::string> names{
        "ca",      "user",       "user,ca",   "ca,user",      "user,ca512",   "ca512,ca",   "ca,expired",
        "ca,future", "expired,ca", "future,ca", "user2,ca",   "ca,user2",     "tc26a,ca,ca512", "ca512"};
    return names;
}

// Sets paths and touches no file, so it serves both the scratch object in the callback and the
// final one. Setting base is left to the caller.
void fill(CredPki &c, const std::string &d)
{
    c.dir = d;
    c.expiredPem = d + "/expired.pem";
    c.futurePem = d + "/future.pem";
    c.serverPem = d + "/server.pem";
    c.serverKey = d + "/server.key";
    c.untrustedPem = d + "/untrusted.pem";
    c.untrustedKey = d + "/untrusted.key";
}

// Expects base and the paths from fill() in place. The order of steps counts: server.csr must
// exist before the signing loop reads it, and the certificates before the bundles pack them.
bool makeCred(CredPki &c)
{
    const std::string &d = c.dir;
    const Pki &P = *c.base;
    auto write = [](const std::string &path, const std::string &text) { vrt::test::writeFile(path, vrt::test::Bytes(text.begin(), text.end())); };
    write(d + "/index.txt", "");
    write(d + "/serial", "5A01\n");
    // The CA certificate and key are those of the base set, but the database and serial file lie
    // in this folder, so the base set's records are not touched. unique_subject = no allows
    // user.csr to be signed twice under one subject.
    write(d + "/ca.cnf", "[ca]\ndefault_ca = CA_default\n[CA_default]\ndir = " + d +
                             "\ndatabase = $dir/index.txt\nnew_certs_dir = $dir\ncertificate = " + P.caPem +
                             "\nprivate_key = " + P.caKey +
                             "\nserial = $dir/serial\ndefault_md = md_gost12_256\npolicy = policy_any\n"
                             "unique_subject = no\n[policy_any]\ncommonName = supplied\n"
                             "[user_ext]\nbasicConstraints = CA:FALSE\nextendedKeyUsage = clientAuth\n"
                             "[server_ext]\nbasicConstraints = CA:FALSE\nextendedKeyUsage = serverAuth\n"
                             "subjectAltName = IP:127.0.0.1\n");
    // Both user rows sign the request left in the base folder, so these certificates pair with
    // base->userKey. Serials follow the row order: expired gets 5A01, future 5A02 and server 5A03.
    struct {
        std::string csr, out, ext, start, end;
    } issued[] = {{P.dir + "/user.csr", c.expiredPem, "user_ext", "20150101000000Z", "20160101000000Z"},
                  {P.dir + "/user.csr", c.futurePem, "user_ext", "20400101000000Z", "20410101000000Z"},
                  {d + "/server.csr", c.serverPem, "server_ext", "20200101000000Z", "20400101000000Z"}};
    if (!opensslOk({"req", "-new", "-newkey", "gost2012_256", "-pkeyopt", "paramset:A", "-nodes", "-keyout", c.serverKey,
               "-out", d + "/server.csr", "-subj", "/CN=127.0.0.1/O=Server"}))
        return false;
    // -preserveDN is absent here, so openssl drops the subject fields the policy does not list:
    // /CN=User One/O=Org is issued as CN=User One alone.
    for (const auto &i : issued)
        if (!opensslOk({"ca", "-config", d + "/ca.cnf", "-batch", "-notext", "-in", i.csr, "-out", i.out, "-extensions",
                   i.ext, "-startdate", i.start, "-enddate", i.end}))
            return false;
    // Has the same common name as the real server but is signed by its own key, so a client that
    // trusts only the CA finds no chain for it.
    if (!opensslOk({"req", "-x509", "-newkey", "gost2012_256", "-pkeyopt", "paramset:A", "-nodes", "-days", "30", "-subj",
               "/CN=127.0.0.1/O=Untrusted", "-keyout", c.untrustedKey, "-out", c.untrustedPem}))
        return false;
    auto byName = certsByName(c);
    for (const auto &name : bundleNames()) {
        std::vector<std::string> args{"crl2pkcs7", "-nocrl"};
        size_t at = 0;
        while (at <= name.size()) {
            // min() turns "not found" into the end of the string, so the last name needs no
            // special case. For "ca,user": at 0 the comma is at 2, giving "ca"; at 3 none is
            // found, giving "user" up to 7; then at becomes 8 and the loop ends.
            size_t comma = std::min(name.find(',', at), name.size());
            args.push_back("-certfile");
            args.push_back(byName.at(name.substr(at, comma - at)));
            at = comma + 1;
        }
        args.insert(args.end(), {"-outform", "DER", "-out", c.bundle(name)});
        if (!opensslOk(args))
            return false;
    }
    return true;
}

} // namespace

const CredPki *credPki()
{
    static std::unique_ptr<CredPki> p;
    static std::once_flag once;
    // pki() is called from inside this call_once. It has a flag of its own, so the nesting does
    // not deadlock.
    std::call_once(once, [] {
        const Pki *base = pki();
        if (!base)
            return;
        auto c = std::make_unique<CredPki>();
        c->base = base;
        const std::string d = vrt::test::sharedFixtureDir("v4proto-cred", [base](const std::string &dir) {
            CredPki scratch;
            scratch.base = base;
            fill(scratch, dir);
            return makeCred(scratch);
        });
        if (d.empty())
            return;
        fill(*c, d);
        // p is set as the last step, so each early return above leaves it null.
        p = std::move(c);
    });
    return p.get();
}

} // namespace v4test
