// The smart-card devices' readers of card answers, fed raw response bytes.
// The first byte picks the reader: 0 an FCP template (sizes high byte
// first), 1 the same low byte first (Рутокен S), 2 an eToken item record,
// 3 eToken listing pages (the rest split at each 0xFF byte into answers
// gathered into one list), 4 a container name.
#include "DeviceSCard.h"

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
    switch (pick % 5) {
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
    default: {
        std::vector<char> name(rest.begin(), rest.end());
        name.push_back(0);
        unsigned short path[CDeviceSCard::kMaxPath];
        unsigned int count = CDeviceSCard::ParseName(name.data(), path, CDeviceSCard::kMaxPath);
        if (count)
            CDeviceSCard::MakeName(path, count);
        break;
    }
    }
    return 0;
}
