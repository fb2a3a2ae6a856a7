// The ClientHello walk over whatever a local application may send first.
// The input is the buffer as GetSNI holds it (record header first), copied
// into a block of exactly its size so that any read past it is caught. A
// name handed out must be bytes of the record, and the record must lie
// wholly in the input.
#include "Engine/Sni.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::unique_ptr<uint8_t[]> exact(new uint8_t[size ? size : 1]);
    if (size)
        std::memcpy(exact.get(), data, size);
    const std::string name = engine::serverNameFromRecord(exact.get(), size);
    if (name.empty())
        return 0;
    const std::size_t recordEnd = 5 + ((std::size_t(data[3]) << 8) | data[4]);
    if (recordEnd > size)
        std::abort();
    if (std::string(reinterpret_cast<const char *>(data), recordEnd).find(name) == std::string::npos)
        std::abort();
    return 0;
}
