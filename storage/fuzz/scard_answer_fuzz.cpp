// The smart-card devices' readers of card answers, fed raw response bytes.
// The first byte picks the reader: 0 an FCP template (sizes high byte
// first), 1 the same low byte first (Рутокен S), 2 an eToken item record,
// 3 eToken listing pages (the rest split at each 0xFF byte into answers
// gathered into one list), 4 a container name, 5 a JaCarta GOST applet
// object listing whose entries are read as part identities, 6 an applet
// attribute answer (the next byte scales the capacity asked for) read as a
// value length, 7 an ESMART FCP answer, 8 a JaCarta GOST 2 item answer,
// 9 a JaCarta PKI FCP, 10 a JaCarta PKI folder listing.
#include "DeviceEsmart.h"
#include "DeviceJaCartaGOST.h"
#include "DeviceJaCartaGOST2.h"
#include "DeviceJaCartaPKI.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    const uint8_t pick = data[0];
    // A copy of exactly the bytes given, so any read past them is caught.
    std::vector<uint8_t> rest(data + 1, data + size);
    const unsigned int n = static_cast<unsigned int>(rest.size());
    unsigned short id = 0, kind = 0, length = 0;
    switch (pick % 11) {
    case 0:
    case 1:
        CDeviceSCard::ParseFCP(rest.data(), n, pick % 5 == 1, id, kind, length);
        break;
    case 2:
        CDeviceSCard::ParseItemRecord(rest.data(), n, id, kind, length);
        break;
    case 3: {
        unsigned short ids[512];
        unsigned int count = 0;
        size_t start = 0;
        for (size_t i = 0; i <= rest.size(); ++i) {
            if (i < rest.size() && rest[i] != 0xFF)
                continue;
            std::vector<uint8_t> answer(rest.begin() + static_cast<long>(start), rest.begin() + static_cast<long>(i));
            bool more = false;
            if (CDeviceSCard::ParseListing(answer.data(), static_cast<unsigned int>(answer.size()), ids, count, 512, more) || !more)
                break;
            start = i + 1;
        }
        break;
    }
    case 5: {
        const unsigned int count = CDeviceJaCartaGOST::ObjectCount(rest.data(), n);
        for (unsigned int i = 0; i < count; ++i) {
            unsigned short handle = 0;
            unsigned char objectClass = 0;
            CDeviceJaCartaGOST::ObjectEntry(rest.data(), i, handle, objectClass);
            // The rest of the listing past this entry stands for its identity.
            const unsigned int from = 3 + 3 * i;
            std::vector<uint8_t> identity(rest.begin() + from, rest.end());
            CStringA name;
            unsigned int type = 0;
            CDeviceJaCartaGOST::ParseIdentity(identity.data(), static_cast<unsigned int>(identity.size()), name, handle, type);
        }
        break;
    }
    case 6: {
        if (rest.empty())
            break;
        const unsigned int capacity = 4u * rest[0];
        std::vector<uint8_t> answer(rest.begin() + 1, rest.end());
        const unsigned char *value = nullptr;
        unsigned int valueLength = 0;
        if (CDeviceJaCartaGOST::ParseAttribute(answer.data(), static_cast<unsigned int>(answer.size()), capacity, value, valueLength) == 0) {
            if (value < answer.data() || value + valueLength > answer.data() + answer.size() || valueLength > capacity)
                __builtin_trap();
            unsigned int length = 0;
            CDeviceJaCartaGOST::ParseValueLength(value, valueLength, length);
        }
        break;
    }
    case 7:
        CDeviceEsmart::ParseFCP(rest.data(), n, id, kind, length);
        break;
    case 8:
        CDeviceJaCartaGOST2::ParseItem(rest.data(), n, id, kind, length);
        break;
    case 9:
        CDeviceJaCartaPKI::ParseFCP(rest.data(), n, id, kind, length);
        break;
    case 10: {
        unsigned short ids[64];
        unsigned int count = 0;
        if (CDeviceJaCartaPKI::ParseListing(rest.data(), n, ids, count, 64) == 0 && count > 64)
            __builtin_trap();
        break;
    }
    case 4: {
        std::vector<char> name(rest.begin(), rest.end());
        name.push_back(0);
        unsigned short path[CDeviceSCard::kMaxPath];
        unsigned int count = CDeviceSCard::ParseName(name.data(), path, CDeviceSCard::kMaxPath);
        if (count)
            CDeviceSCard::MakeName(path, count);
        break;
    }
    default:
        break;
    }
    return 0;
}
