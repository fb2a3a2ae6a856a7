// The PKCS#15 primitives that the key containers call. The product's platform
// provides them elsewhere; this is the project's own implementation of their
// call contract, with a format of its own: a container part of 866, 867, 898
// or 899 bytes holding the key and the seed sealed under the password, and a
// 179-byte tail that proves the password and records two times. Containers
// written by another implementation of these primitives do not open here.
// Internal to libv4proto (not exported).
#pragma once

#include <cstddef>
#include <cstdint>

// A key buffer: 32 bytes used for a 256-bit key, 64 for a 512-bit key.
struct TSecretKey {
    unsigned char bytes[64];
};
// 1: 256-bit key; 2: 512-bit key.
typedef int gost_key_type;

namespace crypto::pkcs15 {
// The part length for a key type (1 or 2) and key usage: one byte longer when
// the usage has bit 0x40 or 0x08 or is 0; 0 for another key type.
unsigned int partLength(int keyType, unsigned short keyUsage);
// The length that the header at part (of partBytes bytes) announces; 0 when
// the bytes do not start a part of ours or hold less than it announces.
size_t headerLength(const unsigned char *part, size_t partBytes);
// True when the bytes at tail (tailBytes of them) start with a tail's mark,
// whether or not the whole tail is there.
bool startsTail(const unsigned char *tail, size_t tailBytes);
} // namespace crypto::pkcs15

// The readers take the number of bytes the caller holds at part: a part
// whose header announces more (its key type and usage fix its length) is not
// one of ours, so a damaged header never leads past the caller's buffer.

// 2 for a part this layer wrote, else 0.
unsigned char pkcs15_get_version(unsigned char *part, size_t partBytes);
// 0 and the key usage of the part; non-zero for a part this layer did not write.
unsigned char pkcs15_get_key_usage(unsigned char *part, size_t partBytes, unsigned short &keyUsage);
// 0 and the 40-byte seed when the password opens the part.
unsigned char pkcs15_get_rnd_2012(unsigned char *part, size_t partBytes, unsigned char *seed,
                                  unsigned char *password, unsigned char passwordLength, int newFormat);
// 0, the key (32 or 64 bytes into key) and its type when the password opens the part.
unsigned char pkcs15_get_key_2012_key_type(unsigned char *part, size_t partBytes, TSecretKey *key,
                                           unsigned char *password, unsigned char passwordLength,
                                           gost_key_type *type, int newFormat);
// Writes a part of partLength(keyType, keyUsage) bytes into out and returns
// that count; 0 on failure.
unsigned int pkcs15_create_conteiner_2012(unsigned char *out, TSecretKey *key, unsigned char *seed,
                                          unsigned short keyUsage, unsigned char *password,
                                          unsigned char passwordLength, unsigned char keyType, int newFormat);
// 179.
unsigned int pkcs15_tail_get_size();
// 0 and a tail that proves the password and records both times.
unsigned int pkcs15_tail_make_tail(const unsigned char *password, unsigned int passwordLength,
                                   unsigned int passwordTime, unsigned int seedTime, unsigned char *out,
                                   unsigned int outLength);
// 0 and the two times when data is a part followed by a tail and the password
// both proves the tail and opens the part.
unsigned int pkcs15_tail_get_limits(unsigned char *data, unsigned int dataLength, const unsigned char *password,
                                    unsigned int passwordLength, unsigned int *passwordTime, unsigned int *seedTime);
