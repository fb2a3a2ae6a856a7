#include "config/cert_metadata.h"

#include <utility>

namespace {

constexpr size_t kHeader = 8;

uint32_t le32(const unsigned char *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void appendLe32(SecContainer &out, uint32_t v)
{
    const uint8_t bytes[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    out.append(bytes, sizeof bytes);
}

} // namespace

// A record with an empty value is a whole header, so a header that ends
// the blob exactly is read too: every list comes back from its own blob.
CertMetadata::CertMetadata(const SecContainer &blob)
{
    const size_t total = blob.size();
    const unsigned char *data = blob.data();
    for (size_t at = 0; at + kHeader <= total;) {
        Record record;
        record.type = static_cast<int32_t>(le32(data + at));
        const size_t length = le32(data + at + 4);
        const size_t start = at + kHeader;
        const size_t left = total - start;
        const size_t taken = length > left ? left : length;
        record.value.assign(data + start, taken);
        records.push_back(std::move(record));
        if (length > left)
            break;
        at = start + taken;
    }
}

CertMetadata::CertMetadata(const std::vector<Record> &list) : records(list) {}

CertMetadata::operator SecContainer() const
{
    SecContainer out;
    for (const Record &r : records) {
        appendLe32(out, static_cast<uint32_t>(r.type));
        appendLe32(out, static_cast<uint32_t>(r.value.size()));
        out.append(r.value.data(), r.value.size());
    }
    return out;
}
