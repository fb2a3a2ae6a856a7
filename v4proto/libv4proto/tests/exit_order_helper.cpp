// A program whose certificate, bundle and CRL objects live in static storage
// and are built before OpenSSL starts: at exit they are destroyed after
// OpenSSL's own clean-up. Run by exit_order_test.cpp; exits 0 when the exit
// is clean.
//   exit_order_helper <certificate DER> <PKCS#7 DER> <CRL PEM>
#include "crypto/crl.h"
#include "crypto/osslwrap.h"
#include "crypto/p7b.h"
#include "crypto/x509cert.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace {

crypto::x509Cert certificate;
crypto::p7b bundle;
std::unique_ptr<crypto::crl> revocations;

std::vector<char> fileChars(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4)
        return 2;
    osslwrap::initOpenssl();
    std::vector<char> crlBytes = fileChars(argv[3]);
    revocations.reset(new crypto::crl(crlBytes.data(), crlBytes.size()));
    if (!certificate.loadDer(fileChars(argv[1])) || !bundle.load(fileChars(argv[2])) || !revocations->isValid())
        return 3;
    return 0;
}
