// The PKCS#12 key derivation (RFC 7292 appendix B.2, SHA-1 only) that the
// smart-card login derives its DES key with. DESEncrypt, the login's cipher
// call, lives with the DES routines (DES.h).
#pragma once

constexpr unsigned int kPKCS12HashSHA1 = 1;
// Diversifiers of RFC 7292.
constexpr unsigned char kPKCS12KeyMaterial = 1;
constexpr unsigned char kPKCS12IV = 2;
constexpr unsigned char kPKCS12MACKey = 3;

// The UTF-8 password as big-endian UTF-16 code units and one zero unit, in
// a new[] buffer of (length + 1) units; count takes the units written, the
// zero included. Null and count 0 without memory. The caller wipes it.
unsigned short *pkcs12PasswordUtf8toUtf16BE(const char *password, unsigned int length, unsigned int &count);

// out_length bytes derived into out. 0, ERROR_OUTOFMEMORY, or
// CRYPT_E_UNKNOWN_ALGO when hash is not kPKCS12HashSHA1 (out untouched).
int pkcs12DeriveKey(const unsigned char *password, unsigned int passwordLength, const unsigned char *salt, unsigned int saltLength,
                    unsigned int iterations, unsigned int hash, unsigned char id, unsigned char *out, unsigned int outLength);
