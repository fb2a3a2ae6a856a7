#include "keystorage/key_blob.h"

namespace vrt::keystorage {

KeyBlobParts splitKeyBlob(const unsigned char *data, size_t length)
{
    KeyBlobParts parts;
    if (!data || length < kStoredKeySize)
        return parts;
    parts.recordSize = length >= kContainerKeySize ? kContainerKeySize : kStoredKeySize;
    parts.name.assign(reinterpret_cast<const char *>(data) + parts.recordSize, length - parts.recordSize);
    return parts;
}

} // namespace vrt::keystorage
