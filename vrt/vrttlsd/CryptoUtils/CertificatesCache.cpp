/*
 * Keeps the chosen certificates in one process-wide map without a lock, handing out copies so that
 * a later clear() cannot invalidate a caller's entry.
 */
#include "CryptoUtils/CertificatesCache.h"

#include "Utils/Log.h"

#include <map>

namespace CertificatesCache {

namespace {

std::map<std::string, Entry> &cache()
{
    static std::map<std::string, Entry> entries;
    return entries;
}

} // namespace

Entry getCertificate(const std::string &key)
{
    // find() is used because operator[] would insert an empty entry for each missed key.
    const auto found = cache().find(key);
    return found == cache().end() ? Entry{} : found->second;
}

void addCertificateToCache(const std::string &key, const Entry &certificate)
{
    cache()[key] = certificate;
    VRTTLS_LOG(debug, "Certificate \"%s\" added to cache (key: %s)") % certificate.first % key;
}

void clear()
{
    cache().clear();
    VRTTLS_LOG(debug, "Certificate cache has been cleared");
}

} // namespace CertificatesCache
