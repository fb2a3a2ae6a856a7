// Key and certificate files that may hold Base64 or PEM text (in UTF-8 or
// UTF-16 with a mark) or DER bytes.
#include "Etc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t kind = data[0] % 3;
    ++data;
    --size;
    if (kind == 1) {
        unsigned int n = 0;
        unsigned char *out = CEtc::txtBase64ToBuffer(reinterpret_cast<const char *>(data), static_cast<unsigned int>(size), n);
        if (out && n > 3 * ((size + 3) / 4))
            __builtin_trap();
        delete[] out;
        return 0;
    }
    // The input file, removed when the run ends (the readers refuse a link,
    // so it cannot be read through its descriptor's name instead).
    static char path[] = "/tmp/storage-b64-fuzz-XXXXXX";
    static int fd = mkstemp(path);
    static const int removal = fd < 0 ? -1 : std::atexit([] { unlink(path); });
    (void)removal;
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        return 0;
    if (kind == 0) {
        unsigned char *out = nullptr;
        unsigned int n = 0;
        if (CEtc::LoadFileBase64(path, out, n) == 0 && n)
            memset(out, 0, n); // touches every byte it claims
        delete[] out;
    } else {
        CStringA text;
        CEtc::fileLoadTextFileContent(path, text);
        CStringA roundTrip;
        CEtc::txtSysToText(text, static_cast<unsigned int>(text.GetLength()), roundTrip);
    }
    return 0;
}
