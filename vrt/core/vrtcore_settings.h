// Built-in values of libvrtcore that a setting may one day replace. Stored
// files and peers depend on some of them: choose once, never change.
#pragma once

#include <cstddef>

namespace vrt::settings {

// The key every program of the system masks its local datagrams with
// (64 bytes as base64). Both ends must hold the same value.
inline constexpr char kIpcMaskKey[] =
    "lkFGAKJGDvF2R1yi2lt/vtRV9pqMguKOT9uGNY/tw+MRfrEQ0fogCUWlgOYz67mK6Am77HN77tyMBp29n9pL3A==";

// The longest string a peer may announce on a local socket: a larger or
// negative length is refused instead of allocated.
inline constexpr size_t kIpcMaxStringLength = 1024 * 1024;

// What the log server keeps of a record from another process: a writer's
// header is about 50 characters, a text rarely more than a few hundred.
inline constexpr size_t kLogServerMaxText = 64 * 1024;
inline constexpr size_t kLogServerMaxHeader = 256;

} // namespace vrt::settings
