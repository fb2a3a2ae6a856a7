// What the certificate model's tests share: the TLS certificate fixtures,
// with the test skipped where openssl has no GOST support.
#pragma once

#include "test_util.h"
#include "tls_pki.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cert_model_test {

// A fixture file's bytes as the certificate value takes them.
inline std::vector<char> fileChars(const std::string &path)
{
    const auto bytes = vrt::test::readFile(path);
    return {bytes.begin(), bytes.end()};
}

class TlsPkiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        pki = vrt::test::tlsPki();
        if (!pki)
            GTEST_SKIP() << "openssl has no GOST support here";
    }
    const vrt::test::TlsPki *pki = nullptr;
};

} // namespace cert_model_test
