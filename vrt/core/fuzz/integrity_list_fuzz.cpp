// The integrity list readers over arbitrary file contents: the first byte
// picks the format (bit 0: XML, else JSON) and the reader's options (bit 1
// summary, bit 2 relative), the rest is the list. Beyond not crashing or
// throwing: whatever was read writes out and reads back to the same paths
// and checksums.
#include "integrity/storage.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

using namespace vrt::integrity;

namespace {

std::unique_ptr<Storage> make(bool xml)
{
    if (xml)
        return std::make_unique<XmlStorage>();
    return std::make_unique<JsonStorage>();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const bool xml = data[0] & 1;
    std::unique_ptr<Storage> reader = make(xml);
    reader->summary = data[0] & 2;
    reader->relative = data[0] & 4;
    reader->direct("/dist/sub/list.csum");
    std::istringstream in(std::string(reinterpret_cast<const char *>(data) + 1, size - 1));
    Container got;
    reader->restore(in).get(got);

    std::unique_ptr<Storage> writer = make(xml);
    writer->add(got);
    const std::string text = writer->stringify();
    if (!writer->good())
        return 0; // JSON cannot carry paths that are not UTF-8
    std::unique_ptr<Storage> again = make(xml);
    std::istringstream back(text);
    Container reread;
    again->restore(back).get(reread);
    if (reread.components.size() != got.components.size())
        std::abort();
    for (size_t i = 0; i < got.components.size(); ++i)
        if (reread.components[i].filepath() != got.components[i].filepath() ||
            reread.components[i].checksum != got.components[i].checksum)
            std::abort();
    return 0;
}
