// The memo of what the certificate checks learnt of CRLs: it holds a whole
// CRL store of usual size, but never more CRLs or bytes than its bounds,
// dropping the least recently used first.
#include "certs/cert_processor.h"
#include "certs/cert_processor_internal.h"

#include <gtest/gtest.h>

#include <string>

namespace crl_memo_itest {

using UserInterface::CertProcessor;
namespace detail = UserInterface::detail;

namespace {

SecContainer bytesOf(const std::string &text)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    return SecContainer(p, p + text.size());
}

} // namespace

TEST(CrlMemo, HoldsNoMoreThanItsBoundsOfCrlsAndBytes)
{
    const size_t maxEntries = detail::crlMemoMaxEntries(), maxBytes = detail::crlMemoMaxBytes();
    // A store of a few hundred CRLs fits.
    ASSERT_GE(maxEntries, 256u);
    CertProcessor::forgetRememberedChecks();
    EXPECT_EQ(detail::crlMemoLoad(), std::make_pair(size_t(0), size_t(0)));

    // More CRLs than the bound (bytes that are no CRL are remembered as
    // such): the oldest go.
    size_t total = 0;
    for (size_t i = 0; i < maxEntries + 40; ++i) {
        const std::string text = "not a CRL, number " + std::to_string(i);
        EXPECT_LE(CertProcessor::parseCrl(bytesOf(text)).notBefore, 0);
        if (i >= 40)
            total += text.size();
    }
    EXPECT_EQ(detail::crlMemoLoad(), std::make_pair(maxEntries, total));

    // More bytes than the bound: the oldest go, and one list larger than the
    // whole bound is still answered (and kept alone).
    CertProcessor::forgetRememberedChecks();
    const size_t third = maxBytes / 3 + 1;
    for (char c : {'a', 'b', 'c'})
        CertProcessor::parseCrl(bytesOf(std::string(third, c)));
    EXPECT_EQ(detail::crlMemoLoad(), std::make_pair(size_t(2), 2 * third));
    CertProcessor::parseCrl(bytesOf(std::string(maxBytes + 1, 'd')));
    EXPECT_EQ(detail::crlMemoLoad(), std::make_pair(size_t(1), maxBytes + 1));
    CertProcessor::forgetRememberedChecks();
    EXPECT_EQ(detail::crlMemoLoad().first, 0u);
}

} // namespace crl_memo_itest
