// The parameters file as the library reads it: decoded from any of its text
// encodings, split into lines and applied to an application object.
#include "Application.h"
#include "Etc.h"

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The input file, removed when the run ends (the readers refuse a link,
    // so it cannot be read through its descriptor's name instead).
    static char path[] = "/tmp/storage-ini-fuzz-XXXXXX";
    static int fd = mkstemp(path);
    static const int removal = fd < 0 ? -1 : std::atexit([] { unlink(path); });
    (void)removal;
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        return 0;
    CStringA text;
    if (CEtc::fileLoadTextFileContent(path, text) == TextKindNone)
        return 0;
    CApplication app;
    app.m_dwTraceMask = 0; // no output: the trace is not what is fuzzed
    app.InitParamValues(text, static_cast<unsigned int>(text.GetLength()), '=', '\n');
    CStringA value;
    app.GetParameterValue("Vendor", value);
    return 0;
}
