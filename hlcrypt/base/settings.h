/* Built-in constants of libhlcrypt that the library chose once; stored data
 * depends on them, so they never change. */
#ifndef HLCRYPT_BASE_SETTINGS_H
#define HLCRYPT_BASE_SETTINGS_H

/* KDF labels of the key export format: the encryption and the MAC key. */
#define HLC_EXPORT_LABEL_ENC {'h', 'l', 'c', 'E'}
#define HLC_EXPORT_LABEL_MAC {'h', 'l', 'c', 'M'}

#endif
