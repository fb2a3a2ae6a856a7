// The messages of the older protocol's own EAP method (type 151): a list of
// typed records packed behind a 32-bit length, carried in one or more EAP
// packets.
//
//   message:  L (4, big-endian)  records (L bytes)
//   record:   type (1)  length (2, big-endian, data + 3)  data
#pragma once

#include "eap_record.h"
#include "ppp/subproto_reader.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace PPP {
namespace Eap {
enum Code : int { Request = 1, Response = 2, Success = 3, Failure = 4 };
} // namespace Eap
} // namespace PPP

namespace EAP {

// The first payload byte of a Request or Response.
enum PacketType : uint8_t { TypeIdentity = 1, TypeMethod = 151 };

// The flags byte after the method type: the first fragment of a message, and
// more fragments to follow. The other bits carry nothing.
enum FragmentFlags : uint8_t { FlagFirst = 0x01, FlagMore = 0x02 };

constexpr int lastRecordType = Record::ClientVersion;

typedef std::vector<uint8_t> MessageBuffer;

struct Message {
    std::vector<Record> records;
    uint64_t dataSize = 0; // the sum of every record's data length

    void add(Record::Type type, const char *data, size_t length);
};

// Appends the packed message to out.
bool pack(const Message &message, MessageBuffer &out);
// Appends the records to out; false for a malformed message, and then out
// holds what was read before the fault and must be discarded.
bool unpack(const MessageBuffer &buffer, Message &out);

} // namespace EAP
