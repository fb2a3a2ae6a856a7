/*
 * Converts a list of typed records to and from the length-prefixed bytes that travel in EAP
 * packets. Packing takes the outer length from the running data size that add keeps, so records
 * must go in through add. Unpacking checks each record's length against the bytes left before it
 * copies the data.
 */
#include "ppp/eap_message.h"

namespace EAP {

void Message::add(Record::Type type, const char *data, size_t length)
{
    Record r;
    r.type = type;
    r.data.assign(reinterpret_cast<const uint8_t *>(data), reinterpret_cast<const uint8_t *>(data) + length);
    records.push_back(std::move(r));
    dataSize += length;
}

bool pack(const Message &message, MessageBuffer &out)
{
    // Each record has three header bytes: one record with 32 data bytes gives 35, written as 00 00
    // 00 23, and 39 bytes altogether.
    const uint64_t total = 3 * uint64_t(message.records.size()) + message.dataSize;
    out.reserve(out.size() + 4 + total);
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(total >> shift));
    for (const Record &r : message.records) {
        const size_t length = r.data.size() + 3;
        out.push_back(static_cast<uint8_t>(r.type));
        out.push_back(static_cast<uint8_t>(length >> 8));
        out.push_back(static_cast<uint8_t>(length));
        out.insert(out.end(), r.data.begin(), r.data.end());
    }
    return true;
}

bool unpack(const MessageBuffer &buffer, Message &out)
{
    const size_t size = buffer.size();
    if (size < 4)
        return false;
    const uint8_t *p = buffer.data();
    const uint64_t total = uint64_t(p[0]) << 24 | uint64_t(p[1]) << 16 | uint64_t(p[2]) << 8 | p[3];
    if (total != size - 4)
        return false;
    size_t pos = 4;
    while (pos < size) {
        const uint8_t type = p[pos];
        if (size - pos < 3)
            return false;
        const size_t length = size_t(p[pos + 1]) << 8 | p[pos + 2];
        // A length under 3 would not cover the record's own header, and zero would keep pos from
        // advancing.
        if (length < 3 || length > size - pos || type > lastRecordType)
            return false;
        out.add(static_cast<Record::Type>(type), reinterpret_cast<const char *>(p + pos + 3), length - 3);
        pos += length;
    }
    return true;
}

} // namespace EAP
