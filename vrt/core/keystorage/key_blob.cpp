#include "keystorage/key_blob.h"

#include <crypto/pkey_container.h>

namespace vrt::keystorage {

KeyBlobParts splitKeyBlob(const unsigned char *data, size_t length)
{
    KeyBlobParts parts;
    if (!data || length < kStoredKeySize)
        return parts;
    // A key container says how long it is (an imported key keeps the longer
    // tail form); any other record has the fixed length of its kind.
    const size_t container = crypto::storedContainerLength(data, length);
    if (container != 0)
        parts.recordSize = container;
    else
        parts.recordSize = length >= kContainerKeySize ? kContainerKeySize : kStoredKeySize;
    parts.name.assign(reinterpret_cast<const char *>(data) + parts.recordSize, length - parts.recordSize);
    return parts;
}

} // namespace vrt::keystorage
