// The WebSocket frame parser over what a local application sends after an
// upgrade. The first byte picks the read size (1 to 256) and whether payload
// is unmasked; the rest is fed in reads of that size. The result and the
// events must be those of one call over the whole input, and payload views
// must lie in the bytes handed in.
#include "Engine/Websock.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

// Events as (kind, text); payload pieces that follow each other are joined,
// so that the cuts of the input do not show.
struct Record {
    std::vector<std::pair<char, std::string>> events;
    const char *begin = nullptr;
    const char *end = nullptr;
};

Record &of(websock::Parser *p)
{
    return *static_cast<Record *>(p->data);
}

int payload(websock::Parser *p, const char *bytes, std::size_t count, char kind)
{
    Record &r = of(p);
    if (bytes < r.begin || bytes + count > r.end)
        std::abort();
    if (!r.events.empty() && r.events.back().first == kind)
        r.events.back().second.append(bytes, count);
    else
        r.events.emplace_back(kind, std::string(bytes, count));
    return 0;
}

const websock::Callbacks kCallbacks = {
    [](websock::Parser *p, unsigned op) {
        of(p).events.emplace_back('B', std::to_string(op));
        return 0;
    },
    [](websock::Parser *p, const char *b, std::size_t n) { return payload(p, b, n, 'd'); },
    [](websock::Parser *p) {
        of(p).events.emplace_back('E', std::string());
        return 0;
    },
    [](websock::Parser *p, unsigned op) {
        of(p).events.emplace_back('C', std::to_string(op));
        return 0;
    },
    [](websock::Parser *p, const char *b, std::size_t n) { return payload(p, b, n, 'c'); },
    [](websock::Parser *p) {
        of(p).events.emplace_back('e', std::string());
        return 0;
    },
};

int run(std::string bytes, std::size_t step, bool keepMasked, Record &record)
{
    websock::Parser parser;
    websock::init(parser, &kCallbacks, &record);
    for (std::size_t offset = 0; offset < bytes.size();) {
        const std::size_t n = std::min(step, bytes.size() - offset);
        record.begin = bytes.data() + offset;
        record.end = record.begin + n;
        if (const int result = websock::execute(parser, bytes.data() + offset, n, keepMasked))
            return result;
        if (websock::state(parser) > 16)
            std::abort();
        offset += n;
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t step = 1 + (data[0] & 0x7f) * 2;
    const bool keepMasked = (data[0] & 0x80) != 0;
    const std::string bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
    Record cut;
    Record whole;
    const int a = run(bytes, step, keepMasked, cut);
    const int b = run(bytes, bytes.size() ? bytes.size() : 1, keepMasked, whole);
    if (a != b)
        std::abort();
    if (cut.events != whole.events)
        std::abort();
    return 0;
}
