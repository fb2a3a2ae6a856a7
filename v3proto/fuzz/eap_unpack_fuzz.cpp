// libFuzzer target: one packed message of the EAP method through
// EAP::unpack. A message that unpacks must pack back to the same bytes, and
// its records' lengths must add up to what the message says.
#include "fuzz_common.h"
#include "ppp/eap_message.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool started = v3fuzz::start();
    (void)started;
    const EAP::MessageBuffer in(data, data + size);
    EAP::Message message;
    if (!EAP::unpack(in, message))
        return 0;
    uint64_t total = 0;
    for (const EAP::Record &r : message.records)
        total += r.data.size();
    if (total != message.dataSize)
        v3fuzz::broken("the data size does not add up");
    EAP::MessageBuffer out;
    EAP::pack(message, out);
    if (out != in)
        v3fuzz::broken("a message does not pack back to its bytes");
    return 0;
}
