// The storage library's error space: system-style codes, raw errno values,
// the smart-card codes (named apart from the PC/SC headers' macros) and PKCS#11 return values under kErrorPKCS11Base.
#pragma once

enum EStorageError : unsigned int {
    ERROR_SUCCESS = 0,
    ERROR_INVALID_FUNCTION = 1,
    ERROR_FILE_NOT_FOUND = 2,
    ERROR_PATH_NOT_FOUND = 3,
    ERROR_ACCESS_DENIED = 5,
    ERROR_INVALID_DATA = 13,
    ERROR_OUTOFMEMORY = 14,
    ERROR_FILE_EXISTS = 80,
    ERROR_INVALID_PARAMETER = 87,
    ERROR_NO_MORE_ITEMS = 259,
    ERROR_INTERNAL_ERROR = 1359,
    ERROR_SCARD_NO_ROOM = 0x80100006u,
    ERROR_SCARD_UNSUPPORTED = 0x80100022u,
    ERROR_SCARD_NOT_SUPPORTED = 0x80100024u,
    ERROR_SCARD_WRONG_PIN = 0x8010002Au,
    ERROR_SCARD_PIN_BLOCKED = 0x8010006Cu,
};

constexpr unsigned int kErrorPKCS11Base = 0x11000000u;

// An algorithm the library does not implement (the key derivation's hash).
constexpr unsigned int CRYPT_E_UNKNOWN_ALGO = 0x80091002u;
