// The typed records kept beside a stored certificate, and their one stored
// form: each record as int32 type, uint32 length (both little-endian) and
// the value bytes, one after another with nothing around them.
#pragma once

#include "vrtcore_export.h"

#include <auth/scontainer.h>

#include <cstdint>
#include <vector>

class VRTCORE_API CertMetadata {
public:
    struct Record {
        int32_t type = 0;
        SecContainer value;
    };

    // Never fails on content: a length past the end is cut at the end (and
    // ends the parse), a tail too short for a record header is ignored.
    explicit CertMetadata(const SecContainer &blob);
    explicit CertMetadata(const std::vector<Record> &records);

    operator SecContainer() const;

    std::vector<Record> records;
};
