// Helpers of the libcipherkit tests: a capturing Log sink and the openssl
// calls shared by several suites.
#pragma once

#include "log_impl.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace cktest {

using vrt::test::Bytes;

// Lines that reached the sink.
inline std::vector<std::string> &capturedLines()
{
    // The sink is a plain function pointer and carries no state, so the lines live in one static
    // list, shared by every source file that includes this header.
    static std::vector<std::string> lines;
    return lines;
}
inline void captureSink(const char *line) { capturedLines().push_back(line); }

// Installs the capturing sink for one test and restores the instance after.
class LogCapture {
public:
    // Lines of an earlier capture are dropped here, not in the destructor. The old settings must
    // be saved before the sink is replaced, or the destructor would put captureSink back.
    LogCapture()
    {
        capturedLines().clear();
        saved_ = *Log::m_instance;
        Log::m_instance->m_sink = captureSink;
    }
    // Runs also when an ASSERT leaves the test early. The parameters are restored too, so a test
    // may change them freely.
    ~LogCapture()
    {
        Log::m_instance->m_sink = saved_.sink;
        Log::m_instance->m_sinkParams = saved_.sinkParams;
        Log::m_instance->m_stderrParams = saved_.stderrParams;
        Log::m_instance->m_syslogParams = saved_.syslogParams;
    }

private:
    struct Saved {
        void (*sink)(const char *);
        Log::Params sinkParams, stderrParams, syslogParams;
        // Assigning from a Log takes just these four settings, which spares copying the whole
        // object.
        Saved &operator=(const Log &l)
        {
            sink = l.m_sink;
            sinkParams = l.m_sinkParams;
            stderrParams = l.m_stderrParams;
            syslogParams = l.m_syslogParams;
            return *this;
        }
    } saved_;
};

// A sink for death tests: the line goes to standard error, where the death
// test looks for it.
inline void stderrSink(const char *line) { std::fprintf(stderr, "%s\n", line); }
// Nothing puts the former sink back. Called inside a death test's statement, it changes only the
// child process.
inline void logToStderr() { Log::m_instance->m_sink = stderrSink; }

// CRYPT_PARAMS chooses the GOST 28147-89 parameter set of openssl's gost89
// ciphers for one scope.
class ScopedParams {
public:
    // Scopes must not nest: the destructor removes the variable and does not bring back an earlier
    // value.
    explicit ScopedParams(const char *name) { setenv("CRYPT_PARAMS", name, 1); }
    ~ScopedParams() { unsetenv("CRYPT_PARAMS"); }
};

inline std::string trimmed(std::string s)
{
    // The empty check comes first because back() needs at least one character. "ab12\r\n" becomes
    // "ab12".
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    return s;
}

// The key and iv are given directly in hex, so no password derivation takes place, and -nopad
// leaves block cipher input unpadded.
inline Bytes opensslEnc(const std::string &cipher, const Bytes &key, const Bytes &iv, const Bytes &data,
                        bool decrypt = false)
{
    vrt::test::TempDir dir;
    vrt::test::writeFile(dir.file("in"), data);
    std::vector<std::string> args = {"enc", "-" + cipher, "-nopad", "-K", vrt::test::toHex(key), "-iv",
                                     vrt::test::toHex(iv), "-in", dir.file("in"), "-out", dir.file("out")};
    if (decrypt)
        args.push_back("-d");
    auto r = vrt::test::runOpenssl(args);
    EXPECT_EQ(r.status, 0) << cipher;
    return vrt::test::readFile(dir.file("out"));
}

// The tool prints the MAC as hex text with a line end, which must be trimmed before decoding;
// size:8 asks for 8 bytes, or 16 digits.
inline Bytes opensslMac(const std::string &alg, const Bytes &key, const Bytes &data)
{
    vrt::test::TempDir dir;
    vrt::test::writeFile(dir.file("in"), data);
    auto r = vrt::test::runOpenssl({"mac", "-macopt", "hexkey:" + vrt::test::toHex(key), "-macopt", "size:8",
                                    "-in", dir.file("in"), alg});
    EXPECT_EQ(r.status, 0) << alg;
    return vrt::test::fromHex(trimmed(r.output));
}

// With -binary the raw digest goes to a file, so there is no text to parse.
inline Bytes opensslDigest(const std::string &md, const Bytes &data)
{
    vrt::test::TempDir dir;
    vrt::test::writeFile(dir.file("in"), data);
    auto r = vrt::test::runOpenssl({"dgst", "-" + md, "-binary", "-out", dir.file("out"), dir.file("in")});
    EXPECT_EQ(r.status, 0) << md;
    return vrt::test::readFile(dir.file("out"));
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, and inside a helper
// it would leave only the helper.
#define CK_SKIP_WITHOUT_GOST()                                                                         \
    do {                                                                                               \
        if (!vrt::test::opensslHasGost())                                                              \
            GTEST_SKIP() << "openssl has no GOST here";                                                \
    } while (0)

} // namespace cktest
