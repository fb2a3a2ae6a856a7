// Certificates, CRLs and bundles made by the openssl command with the GOST
// engine, for the fixture folders of the test suites (pki_chains, tls_pki).
// Every step writes into one folder; the first failure makes `ok` false and
// the later steps do nothing, so a fixture maker checks `ok` once at its end.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace vrt::test {

// `t` in the given strftime form, UTC.
std::string utcTime(std::time_t t, const char *format);
void writeTextFile(const std::string &path, const std::string &text);

// A self-signed certificate (DER, on a P-256 key: no engine needed) that
// names `points` as its CRL distribution points, one point each; empty when
// openssl failed.
std::vector<char> certificateNaming(const std::vector<std::string> &points);

struct PkiMaker {
    std::string dir;
    bool ok = true;

    std::string f(const std::string &n) const { return dir + "/" + n; }
    void run(const std::vector<std::string> &args);
    // <n>.key: a GOST key of `alg` ("gost2012_256", "gost2012_512",
    // "gost2001") on parameter set `paramset`, or a 2048-bit key for "RSA".
    void key(const std::string &n, const char *alg = "gost2012_256", const char *paramset = "A");
    // <n>.der beside <n>.pem.
    void der(const std::string &n);
    // The rest take their extension sections from <dir>/ca.cnf, which the
    // caller writes first; certificates are <n>.pem and <n>.der.
    void selfSigned(const std::string &n, const std::string &keyName, const std::string &cn,
                    const std::string &ext = "v3_root", const std::string &serial = "0x01");
    // Valid for ten years from now.
    void issued(const std::string &n, const std::string &keyName, const std::string &cn, const std::string &ext,
                const std::string &ca, const std::string &caKey, const std::string &serial);
    // Valid from `start` to `end` ("YYYYMMDDHHMMSSZ"), through `openssl ca`.
    void issuedDated(const std::string &n, const std::string &keyName, const std::string &cn,
                     const std::string &ext, const std::string &ca, const std::string &caKey,
                     const std::string &serial, const std::string &start, const std::string &end);
    // <n>.pem and <n>.der from `openssl ca -gencrl`, lastUpdate `from`,
    // nextUpdate `to`; `index`: the database lines of the revoked
    // certificates (see revokedLine).
    void crl(const std::string &n, const std::string &ca, const std::string &caKey, const std::string &index,
             const std::string &from, const std::string &to);
    // A database line that revokes `serial` (hex) as of `when` ("YYMMDDHHMMSSZ").
    static std::string revokedLine(const std::string &serial, const std::string &when);
};

} // namespace vrt::test
