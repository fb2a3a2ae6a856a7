// Two masked datagrams in one system call, for the library's own senders:
// UnixSocket's named sends and a channel tied to its peer.
#pragma once

#include <sys/un.h>

#include <cstddef>
#include <utility>

namespace vrt::ipc {

// `first` then `second`, each masked on its own copy (wiped afterwards), to
// the address `to` or, with `to` null, to the peer `sock` is connected to:
// what two sends would return, except that the second is not tried once
// the first failed (-1 for both then).
std::pair<int, int> sendMaskedPair(int sock, const sockaddr_un *to, const unsigned char *first, size_t firstSize,
                                   const unsigned char *second, size_t secondSize, int flags);

} // namespace vrt::ipc
