// Which client certificate the user chose for a server, so later connections
// to the same server take it without asking again. The engine empties it at
// the start of every pass of its loop. Used from the engine thread only.
#pragma once

#include <string>
#include <utility>

namespace CertificatesCache {

// Subject common name and serial number (upper-case hexadecimal).
using Entry = std::pair<std::string, std::string>;

// The pair stored under `key` (a connection's host, "/", its server name),
// or two empty texts when there is none.
Entry getCertificate(const std::string &key);
// Stores `certificate` under `key`, replacing an earlier choice.
void addCertificateToCache(const std::string &key, const Entry &certificate);
void clear();

} // namespace CertificatesCache
