// Helpers of the libv4proto tests around the shared GOST certificate
// fixtures (gost_pki.h): file and DER readers, key extraction, log capture.
#pragma once

#include "gost_pki.h"
#include "test_util.h"

#include <string>
#include <vector>

namespace v4test {

using vrt::test::Bytes;

Bytes fileBytes(const std::string &path);
std::vector<char> fileChars(const std::string &path);
std::vector<char> derOf(const std::string &pemPath, const char *kind = "x509");
// The private key of a PEM key file as big-endian bytes of the given length.
Bytes privateKeyBigEndian(const std::string &keyPath, size_t length);

// Captures the library's log lines while alive.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    bool contains(const std::string &text) const;
    std::string text() const;
};

} // namespace v4test

namespace v4test {
// The certificate with its signature algorithm (in the signed part and
// outside it) replaced by the OID with the given content bytes; the
// signature itself no longer verifies.
std::vector<char> withSignatureAlgorithm(const std::vector<char> &der, const Bytes &oidContent);
} // namespace v4test
