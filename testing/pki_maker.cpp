/*
 * Runs the openssl command to make keys, certificates and CRLs as files in one folder. The steps
 * are tied together by file name: a key must be made before the certificate that uses it, and an
 * issuer's .pem and .key before anything it signs, since each command reads what earlier ones left
 * on disk. PkiMaker's commands go through run(), which turns the first failure into a lasting
 * false `ok`. certificateNaming stands apart: it works in a temporary folder of its own and
 * reports failure by an empty result.
 */
#include "pki_maker.h"

#include "test_util.h"

#include <fstream>
#include <iterator>

namespace vrt::test {

std::string utcTime(std::time_t t, const char *format)
{
    // The formatted time must fit in 32 bytes with its terminator, as strftime leaves the buffer
    // unspecified otherwise; "%Y%m%d%H%M%SZ" takes 16.
    char buf[32];
    struct tm parts {};
    gmtime_r(&t, &parts);
    std::strftime(buf, sizeof buf, format, &parts);
    return buf;
}

void writeTextFile(const std::string &path, const std::string &text)
{
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // following command reads it.
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<char> certificateNaming(const std::vector<std::string> &points)
{
    TempDir dir;
    std::string names;
    // Points "a" and "b" become "URI:a,URI:b", so a point must not hold a comma itself.
    for (const std::string &point : points)
        names += (names.empty() ? "URI:" : ",URI:") + point;
    writeTextFile(dir.file("c.cnf"), "[req]\ndistinguished_name = dn\n[dn]\n[ext]\ncrlDistributionPoints = " +
                                        names + "\n");
    if (runOpenssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                    dir.file("k.pem"), "-subj", "/CN=points", "-days", "3650", "-config", dir.file("c.cnf"),
                    "-extensions", "ext", "-outform", "DER", "-out", dir.file("c.der")})
            .status != 0)
        return {};
    std::ifstream in(dir.file("c.der"), std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void PkiMaker::run(const std::vector<std::string> &args)
{
    // A later step would only fail on the files that the failed one did not leave.
    if (!ok)
        return;
    if (runOpenssl(args).status != 0)
        ok = false;
}

void PkiMaker::key(const std::string &n, const char *alg, const char *paramset)
{
    if (std::string(alg) == "RSA")
        run({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", f(n + ".key")});
    else
        run({"genpkey", "-algorithm", alg, "-pkeyopt", std::string("paramset:") + paramset, "-out", f(n + ".key")});
}

void PkiMaker::der(const std::string &n)
{
    run({"x509", "-in", f(n + ".pem"), "-outform", "DER", "-out", f(n + ".der")});
}

void PkiMaker::selfSigned(const std::string &n, const std::string &keyName, const std::string &cn,
                          const std::string &ext, const std::string &serial)
{
    run({"req", "-x509", "-new", "-key", f(keyName + ".key"), "-subj", "/CN=" + cn, "-config", f("ca.cnf"),
         "-extensions", ext, "-days", "3650", "-set_serial", serial, "-out", f(n + ".pem")});
    der(n);
}

void PkiMaker::issued(const std::string &n, const std::string &keyName, const std::string &cn,
                      const std::string &ext, const std::string &ca, const std::string &caKey,
                      const std::string &serial)
{
    run({"req", "-new", "-key", f(keyName + ".key"), "-subj", "/CN=" + cn, "-config", f("ca.cnf"), "-out",
         f(n + ".csr")});
    run({"x509", "-req", "-in", f(n + ".csr"), "-CA", f(ca + ".pem"), "-CAkey", f(caKey + ".key"), "-set_serial",
         serial, "-days", "3650", "-extfile", f("ca.cnf"), "-extensions", ext, "-out", f(n + ".pem")});
    der(n);
}

void PkiMaker::issuedDated(const std::string &n, const std::string &keyName, const std::string &cn,
                           const std::string &ext, const std::string &ca, const std::string &caKey,
                           const std::string &serial, const std::string &start, const std::string &end)
{
    run({"req", "-new", "-key", f(keyName + ".key"), "-subj", "/CN=" + cn, "-config", f("ca.cnf"), "-out",
         f(n + ".csr")});
    // `openssl ca` takes the serial from its serial file.
    std::string hex = serial.rfind("0x", 0) == 0 ? serial.substr(2) : serial;
    // The serial file needs whole bytes in hex: "0x5" becomes "5" and then "05", while "0x25"
    // becomes "25" and stays so.
    if (hex.size() % 2)
        hex = "0" + hex;
    // Written anew for each certificate, because `openssl ca` advances the number in the file
    // after issuing.
    writeTextFile(f("serial"), hex + "\n");
    run({"ca", "-batch", "-notext", "-config", f("ca.cnf"), "-cert", f(ca + ".pem"), "-keyfile",
         f(caKey + ".key"), "-in", f(n + ".csr"), "-startdate", start, "-enddate", end, "-extfile", f("ca.cnf"),
         "-extensions", ext, "-out", f(n + ".pem")});
    der(n);
}

void PkiMaker::crl(const std::string &n, const std::string &ca, const std::string &caKey, const std::string &index,
                   const std::string &from, const std::string &to)
{
    // run() checks `ok` too, but the index below is written outside it.
    if (!ok)
        return;
    // Replaces the whole file, so no entry of an earlier CRL remains in it.
    writeTextFile(f("index.txt"), index);
    run({"ca", "-gencrl", "-config", f("ca.cnf"), "-cert", f(ca + ".pem"), "-keyfile", f(caKey + ".key"),
         "-crl_lastupdate", from, "-crl_nextupdate", to, "-out", f(n + ".pem")});
    run({"crl", "-in", f(n + ".pem"), "-outform", "DER", "-out", f(n + ".der")});
}

std::string PkiMaker::revokedLine(const std::string &serial, const std::string &when)
{
    // The fields are split by tabs: status R, expiry (the year 49 means 2049), revocation time,
    // serial, file name, subject. `serial` goes in as given, so it needs an even number of digits
    // and no "0x".
    return "R\t491231235959Z\t" + when + "\t" + serial + "\tunknown\t/CN=x\n";
}

} // namespace vrt::test
