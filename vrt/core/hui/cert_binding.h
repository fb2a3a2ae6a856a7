// What the certificate and key commands share: reading certificate files
// (whole, as a bundle, as the certificate of a key), the purpose test on a
// bundle's certificates, the next free key container name, and storing a
// user certificate bound to its key.
#pragma once

#include "vrtcore_export.h"

#include <crypto/x509cert.h>

#include <bounded_read.h>

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace UserInterface {

class CertProcessor;

namespace certfile {

// Every byte of the regular file at `path`, of at most `limit` bytes (the
// bound of its kind, vrt::bounded). False, with `out` empty, when it cannot
// be opened, is not a regular file (a FIFO would block the engine), is
// larger, or changes while read (these two are said).
VRTCORE_API bool readWholeFile(const std::string &path, std::vector<char> &out,
                               size_t limit = vrt::bounded::kCertificate);

// The certificates of a PKCS#7 bundle file, DER or one PEM certificate
// block holding the bundle, in bundle order; empty (with an error log) when
// the file cannot be read or is no bundle.
VRTCORE_API std::list<std::shared_ptr<crypto::x509Cert>> readBundle(const std::string &path);

// The path's extension (from its last dot) is exactly ".p7b".
VRTCORE_API bool isBundleName(const std::string &path);

// OpenSSL's purpose check: 1 TLS client, 2 TLS server.
constexpr int kClientPurpose = 1;
constexpr int kServerPurpose = 2;
VRTCORE_API bool hasPurpose(crypto::x509Cert &certificate, int purpose);
// The first certificate of the list with the purpose, or null.
VRTCORE_API std::shared_ptr<crypto::x509Cert>
firstWithPurpose(const std::list<std::shared_ptr<crypto::x509Cert>> &certificates, int purpose);

// The certificate of a key: of a ".p7b" its first client certificate (DER),
// else the file; with `pemBlockOnly` the first PEM certificate block of the
// file, markers included and trimmed, when it holds one. 0, or -1098 when
// nothing could be read.
VRTCORE_API int keyCertificateBytes(const std::string &path, bool pemBlockOnly, std::vector<char> &out);

// The name to try when a key container name is taken: a last digit 0 to 8
// is raised by one ("work5" → "work6"), else "1" is appended ("work9" →
// "work91", "work" → "work1").
VRTCORE_API std::string nextContainerName(const std::string &name);

// Stores `certificate` in the processor's store: its index (that of the
// entry holding it already, when there is one), or a negative error code.
// `created` tells whether the entry is new.
VRTCORE_API int storeCertificate(CertProcessor &processor, const std::vector<char> &certificate, bool &created);
// Binds the key to the stored certificate of `index`: the index, or a
// negative error code, with a certificate that `created` says is new
// removed again. A binding that already exists (-17) counts as done.
VRTCORE_API int bindStoredCertificate(CertProcessor &processor, int index, bool created, const std::string &pin,
                                      int storageType, const std::string &fqcn, const std::string &device,
                                      const std::string &name, const std::string &password);
// Both: the entry's index, or a negative error code with nothing new left
// in the store.
VRTCORE_API int storeBoundCertificate(CertProcessor &processor, const std::vector<char> &certificate,
                                      const std::string &pin, int storageType, const std::string &fqcn,
                                      const std::string &device, const std::string &name,
                                      const std::string &password);

// The result of `body`; an exception it throws gives -4, a standard one
// logged as a failed import.
VRTCORE_API int guardedImport(const std::function<int()> &body);

} // namespace certfile
} // namespace UserInterface
