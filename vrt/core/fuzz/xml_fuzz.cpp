// The configuration's XML parser over any text: a load ends, the tree it
// gives is written and read again, and the second writing equals the first
// whenever the names hold no markup of their own.
#include "xml/xml.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

bool plainNames(const XMLTag &tag)
{
    if (tag.name.find_first_of("<>/") != std::string::npos)
        return false;
    for (const XMLTag &child : tag.children) {
        if (!plainNames(child))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    XMLTag root;
    const int consumed = root.Load(text);
    if (consumed < 0 || static_cast<size_t>(consumed) > text.size())
        __builtin_trap();
    std::string once;
    root.Store(once, 0);
    XMLTag again;
    again.Load(once);
    std::string twice;
    again.Store(twice, 0);
    if (plainNames(root) && once != twice)
        __builtin_trap();
    return 0;
}
