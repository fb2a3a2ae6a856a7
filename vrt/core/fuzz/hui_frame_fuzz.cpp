// Frame reassembly and every payload decoder of the code table. The input is
// a run of datagrams, each a 2-byte little-endian length and its bytes; every
// frame they complete goes through the decoder of its code's shape.
#include "hui/codes.h"
#include "hui/frames.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace UserInterface;

namespace {

void decode(const Message &frame)
{
    if (frame.payloadSize() != frame.length())
        std::abort();
    const CodeEntry *entry = findCode(replyCodeTable(), frame.code());
    (void)payloadText(frame);
    (void)finishResult(frame);
    switch (entry ? entry->shape : PayloadShape::None) {
    case PayloadShape::Int32:
        (void)payloadInt32(frame);
        break;
    case PayloadShape::State:
        (void)payloadState(frame);
        break;
    case PayloadShape::ValueText: {
        auto v = payloadValueText(frame);
        if (v && v->text.size() + 8 > frame.payloadSize())
            std::abort();
        break;
    }
    case PayloadShape::NameIndex:
        (void)payloadNameIndex(frame);
        break;
    case PayloadShape::SecretSave:
        (void)payloadSecretSave(frame);
        break;
    case PayloadShape::DecimalText:
        (void)payloadDecimal(frame);
        break;
    default:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FrameReader reader;
    size_t at = 0;
    while (size - at >= 2) {
        const size_t length = data[at] | (size_t(data[at + 1]) << 8);
        at += 2;
        const size_t present = length < size - at ? length : size - at;
        // The socket fills at most what the reader expects, and reports the
        // datagram's whole length.
        const size_t filled = present < reader.expected() ? present : reader.expected();
        uint8_t *copy = static_cast<uint8_t *>(std::malloc(filled ? filled : 1));
        std::memcpy(copy, data + at, filled);
        if (reader.feed(copy, present) == FrameReader::Step::Complete)
            decode(reader.take());
        std::free(copy);
        at += present;
    }
    return 0;
}
