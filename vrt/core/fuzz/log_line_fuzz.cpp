// The log readers over arbitrary file contents: both line formats, the
// filters and the printed form.
#include "log/reader.h"

#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    vrt::log::Reader::Filters filters;
    filters.start = -(1LL << 40);
    if (size > 0 && (data[0] & 1))
        filters.user = "alice";
    {
        std::istringstream in(text);
        std::ostringstream out;
        vrt::log::Reader(in, filters).output(out);
    }
    {
        std::istringstream in(text);
        std::ostringstream out;
        vrt::log::LegacyReader(in, filters).output(out);
    }
    time_t t;
    vrt::log::Reader::Filters::parseTime(text, t);
    return 0;
}
