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

// The key of the masked form of a password that every process shares
// (128 bytes as base64); the command engine builds its masked password
// strings with the same text.
inline constexpr char kPasswdMaskKey[] =
    "oENM5xIzgeFsSpr9r9dS6ZKXbIvNxR7kkWn1AHM7h3Aqf+v1rVpFRO2uLQ2Jxf+HFKIpBpMC2Q6hla+rB1KEtF8Pyu4Fia0K5jQ3ynTRiErnTr/k/knMwIQRM05ncwFnfHdU2tLzzRC2tmv2FHYYeNW7H2f5NTBAyWirjOoQrzI=";

} // namespace vrt::settings
