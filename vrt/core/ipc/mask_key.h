// The masking of local datagrams, shared by the container and the socket.
#pragma once

#include <cstddef>

namespace vrt::ipc {

// XORs `len` bytes in place with the system's masking key, from key byte
// `from` mod 64 (0: the datagram's first byte).
void applyMask(unsigned char *data, size_t len, size_t from = 0);

} // namespace vrt::ipc
