// Character-set conversion with iconv.
#include "auth/textconv.h"

#include "log_impl.h"

#include <cerrno>
#include <iconv.h>

// Converts a whole buffer between two character sets in one iconv call and writes to out only on
// success.
bool ucnvConvert(const char *to, const char *from, const std::vector<char> &in, std::string *out)
{
    if (!out)
        return false;
    if (in.empty()) {
        out->clear();
        return true;
    }
    // Three output bytes per input byte cover UTF-16 to UTF-8.
    std::vector<char> buf(3 * in.size() + 1, 0);
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    char *src = const_cast<char *>(in.data());
    size_t srcLeft = in.size();
    char *dst = buf.data();
    size_t dstLeft = buf.size();
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    // errno is saved at once because iconv_close may change it.
    int e = errno;
    iconv_close(cd);
    if (r == static_cast<size_t>(-1)) {
        if (e == E2BIG)
            Log::err("convert: insufficient space from");
        else if (e == EILSEQ)
            Log::err("convert: invalid input sequence");
        else if (e == EINVAL)
            Log::err("convert: incomplete input sequence");
        return false;
    }
    // Only the bytes written are copied: 4 input bytes give a 13-byte buffer, and if 11 stay
    // unused the result has length 2.
    out->assign(buf.data(), buf.size() - dstLeft);
    return true;
}
