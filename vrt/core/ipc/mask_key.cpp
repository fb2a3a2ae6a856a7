#include "ipc/mask_key.h"
#include "vrtcore_settings.h"

#include <boost/archive/iterators/binary_from_base64.hpp>
#include <boost/archive/iterators/transform_width.hpp>

#include <array>
#include <cstring>

namespace vrt::ipc {
namespace {

constexpr size_t kKeySize = 64;
using Key = std::array<unsigned char, kKeySize>;

// Decoded once: the key is the same built-in value for the life of the
// process, and decoding it per datagram would cost more than the masking.
Key decodeKey()
{
    using namespace boost::archive::iterators;
    using Decoder = transform_width<binary_from_base64<const char *>, 8, 6>;
    static_assert(sizeof(settings::kIpcMaskKey) - 1 == 88, "the masking key is 88 base64 characters");
    // The two "=" of the padding are not part of the data.
    const char *text = settings::kIpcMaskKey;
    Key key{};
    size_t i = 0;
    for (Decoder it(text), end(text + 86); it != end && i < kKeySize; ++it)
        key[i++] = static_cast<unsigned char>(*it);
    return key;
}

const Key &maskKey()
{
    static const Key key = decodeKey();
    return key;
}

} // namespace

void applyMask(unsigned char *data, size_t len, size_t from)
{
    const Key &key = maskKey();
    // Up to the next whole turn of the key, then whole turns.
    size_t k = 0;
    for (from %= kKeySize; from != 0 && k < len; from = (from + 1) % kKeySize)
        data[k++] ^= key[from];
    for (; k + kKeySize <= len; k += kKeySize)
        for (size_t i = 0; i < kKeySize; ++i)
            data[k + i] ^= key[i];
    for (size_t i = 0; k + i < len; ++i)
        data[k + i] ^= key[i];
}

} // namespace vrt::ipc
