// The NTLM version 1 response with extended session security (the "NTLM2
// session response"), shared by both tunnel libraries' proxy authentication.
// Compiled into each library with hidden visibility.
#pragma once

#include <cstddef>
#include <string>

namespace ntlm {

// Three DES-ECB encryptions of challenge8 under the 7-byte thirds of keys21
// (each spread over 8 bytes with odd parity); 24 bytes into out24.
void calc_resp(const unsigned char *keys21, const unsigned char *challenge8, unsigned char *out24);

// The password as the NT hash takes it: UTF-8 converted to UTF-16LE. A byte
// that starts no valid sequence stands for itself, so ASCII and Latin-1 bytes
// widen with a zero byte.
std::string utf16le(const std::string &text);

// Eight fresh bytes from the kernel's generator (getrandom), for the client
// challenge of one response. Throws std::system_error when the kernel gives
// none.
void randomClientChallenge(unsigned char *clientChallenge8);

// Appends the client challenge and 16 zero bytes to lmResponse, and to
// ntResponse the 24-byte response: DES under MD4(UTF-16LE password) padded to
// 21 bytes, over the first 8 bytes of MD5(serverChallenge | clientChallenge8).
void ntlm2SessionResponse(const std::string &password, const unsigned char *serverChallenge, size_t challengeLen,
                          const unsigned char *clientChallenge8, std::string &lmResponse, std::string &ntResponse);

} // namespace ntlm
