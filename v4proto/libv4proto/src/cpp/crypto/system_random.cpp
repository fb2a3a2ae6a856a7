/*
 * Forwards the request for random bytes to the Linux platform layer.
 */
#include "crypto/system_random.h"

#include "platform/linux/platform.h"

namespace crypto {

void systemRandom(uint8_t *p, size_t n)
{
    platform::systemRandom(p, n);
}

} // namespace crypto
