// The host name a local application asks for, read from the server_name
// extension of its TLS ClientHello before the engine answers the handshake.
// The bytes read stay in the caller's buffer, so that whatever serves the
// connection next (the downstream TLS end or a plain relay) starts from the
// application's very first byte.
#pragma once

#include "Coro/Stream.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace engine {

// The longest record TLS allows on the wire; a hello announcing more is not
// waited for.
constexpr std::size_t kMaxTlsRecordLength = (1u << 14) + 2048;

// Reads from `socket` until `buffer` holds the whole first TLS record (it
// may hold more: whatever arrived with it), and returns the host_name of its
// ClientHello as sent, or "" when the hello names no host or a length inside
// it does not fit. Bytes already in `buffer` count as read. A first byte that
// is not a handshake record throws utils::LogException<std::runtime_error>
// "GetSNI: contentType != 0x16", a record longer than kMaxTlsRecordLength
// throws one too; read errors and the end of the stream come out as the
// stream's system errors, `buffer` keeping what had arrived.
std::string GetSNI(coro::Stream<boost::asio::ip::tcp::socket> &socket, std::vector<uint8_t> &buffer);

// The host_name of the ClientHello in the TLS record at `data`, whose first
// five bytes are the record header. Reads nothing outside `size` bytes nor
// beyond the record; "" when a length does not fit or no host is named.
std::string serverNameFromRecord(const uint8_t *data, std::size_t size);

} // namespace engine
