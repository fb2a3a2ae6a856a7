// Key containers of the user's key storages: reading one for the user whose
// GUI is online, and taking the private key out of it with its password.
#pragma once

#include "keystorage/key_storage.h"

#include <auth/scontainer.h>

#include <string>

namespace crypto_utils {

// Result codes (texts from vrt::messages::error_string).
constexpr int kKeyNotLoaded = -1085;    // key not found or not readable
constexpr int kWrongKeyPassword = -1086;
constexpr int kKeyStorageNotOpened = -1087;
constexpr int kTokenPinRefused = -1106;

// Containers up to this size hold a 120-byte stored private-key record;
// larger ones are password-protected PKCS#15 containers.
constexpr size_t kMaxRecordContainerSize = 904;
// What a PKCS#15 container with the older MAC form is cut to before loading.
constexpr size_t kOldMacContainerSize = 905;

// Reads the container at `address` of the storage that `keyParams` and
// `type` name: token storages (types 2 to 5) by container name, the others by
// the index written in `address` (std::stoi's rules: "7abc" is 7, "abc"
// throws std::invalid_argument, out of range std::out_of_range; the storage is
// closed either way). Returns the storage's read result, or -1087 when the
// storage does not open, -1085 when the token's device or container list is
// not there, -1106 when the token refused the PIN.
//
// The storage is the frontend user's to reach, wherever the key location
// says it lies: it is opened and read with that user's rights, and a user
// whose rights cannot be taken (none online) gets -1087. The service's own
// key folder (TLS_CA) is never the user's to name: it gives -1087 at once,
// with a line in that account's records (the local root's key is read by
// ServiceKeys alone). The tokens that ask for a PIN (types 2
// and 4) are devices, no files: they are read with the service's rights,
// since the PIN question waits for the GUI and lets other coroutines run.
// Must not be called inside a UserFiles scope for those types.
int loadKeyContainer(const KeyStorage::key_param &keyParams, int type, const std::string &secondText,
                     const std::string &address, SecContainer &container);

// The private key of `keyContainer` as big-endian bytes into `privateKey`:
// 0, or -1085 (damaged or unreadable container) or -1086 (wrong password);
// on failure `privateKey` keeps what it held.
int decryptPrivateKey(const SecContainer &keyContainer, const SecContainer &password, SecContainer &privateKey);

} // namespace crypto_utils
