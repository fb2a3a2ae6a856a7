// Who holds a local socket name, from the kernel's own table of sockets.
// The names are abstract: any local process may bind one first, so a
// client that is about to hand a service a secret asks the kernel whose
// socket answers to the service's name.
#pragma once

#include "vrtcore_export.h"

#include <sys/types.h>

#include <optional>
#include <string>

namespace vrt::ipc {

// The uid that created the datagram socket bound to `path` (named as
// UnixSocket names it, "/tmp/..." for the abstract name) in this network
// namespace: the one that receives what is sent to the name, whatever
// sockets of other types hold it too. nullopt when no datagram socket holds
// the name or the table cannot be read.
VRTCORE_API std::optional<uid_t> socketNameOwner(const std::string &path);

} // namespace vrt::ipc
