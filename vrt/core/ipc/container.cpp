/*
 * Keeps datagram bytes in a vector and zeroes them before they are replaced or released.
 */
#include "ipc/container.h"
#include "ipc/mask_key.h"

#include <hlcrypt/hlc_instance.h>

#include <cstring>

Container &Container::operator=(const Container &other)
{
    if (this != &other) {
        // Wiped first because assign may free the old block or leave stale bytes past a shorter
        // size.
        Destroy();
        bytes.assign(other.bytes.begin(), other.bytes.end());
    }
    return *this;
}

Container::~Container()
{
    Destroy();
}

void Container::Init(unsigned len)
{
    Destroy();
    bytes.assign(len, 0);
}

void Container::Init(unsigned char *src, unsigned len)
{
    // The wipe precedes the copy, so `src` must not point into this container.
    Destroy();
    if (!src) {
        bytes.clear();
        return;
    }
    bytes.assign(src, src + len);
}

void Container::Destroy()
{
    if (!bytes.empty())
        hlc_memreset_s(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void Container::mask()
{
    vrt::ipc::applyMask(bytes.data(), bytes.size());
}
