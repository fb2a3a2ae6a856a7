// The result codes that several command handlers return: each is defined
// once here for all of them.
#pragma once

namespace UserInterface {

inline constexpr int kCommandFailed = -4;
inline constexpr int kAlreadyExists = -17;
inline constexpr int kInvalidParameters = -22;
inline constexpr int kNoSuchProfile = -1006;
inline constexpr int kKeyNotGenerated = -1040;
inline constexpr int kCertNotBelonging = -1041;
inline constexpr int kKeyNotLoaded = -1085;
inline constexpr int kWrongKeyPassword = -1086;
inline constexpr int kStorageNotOpened = -1087;
inline constexpr int kCertNotLoaded = -1098;
inline constexpr int kNoKeyInfo = -1120;
inline constexpr int kWrongPassword = -1151;
inline constexpr int kNoKeyParameters = -1309;

// How long, in seconds, a command waits for the service's answer.
inline constexpr long kCommandWait = 300;

} // namespace UserInterface
