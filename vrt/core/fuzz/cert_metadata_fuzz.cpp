// The certificate metadata parser over any blob: it never reads outside the
// blob, the records it finds fit in the blob, and their own blob parses back
// into the same records.
#include "config/cert_metadata.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const SecContainer blob(data, data + size);
    const CertMetadata parsed(blob);
    const SecContainer rebuilt = parsed;
    if (rebuilt.size() > size)
        __builtin_trap();
    const CertMetadata again(rebuilt);
    if (again.records.size() != parsed.records.size())
        __builtin_trap();
    for (size_t i = 0; i < parsed.records.size(); ++i) {
        if (again.records[i].type != parsed.records[i].type || again.records[i].value != parsed.records[i].value)
            __builtin_trap();
    }
    return 0;
}
