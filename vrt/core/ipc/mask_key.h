// The masking of local datagrams, shared by the container and the socket.
#pragma once

#include <cstddef>

namespace vrt::ipc {

// XORs `len` bytes in place with the system's masking key, from key byte 0.
void applyMask(unsigned char *data, size_t len);

} // namespace vrt::ipc
