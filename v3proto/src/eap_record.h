// One record of an EAP message of the older protocol's own method: a type
// and its bytes. The record types are a wire format shared with the server.
#pragma once

#include <cstdint>
#include <vector>

namespace EAP {

struct Record {
    enum Type : int32_t {
        None = 0,
        OpaqueBlock = 1,
        ClientRandom = 2,
        ServerRandom = 3,
        ServerCertChain = 4,
        ClientCert = 5,
        ClientDhKey = 6,
        ClientDhSignature = 7,
        ClientValidationValue = 8,
        ServerValidationValue = 9,
        TransitKey = 10,
        CommonKey = 11,
        FilterMode = 12,
        FilterNetworks = 13,
        ServerError = 14,
        ProtectedNetworks = 15,
        RequiredSoftAndHard = 16,
        Unused17 = 17,
        ClientVersion = 18
    };

    Type type = None;
    std::vector<uint8_t> data;
};

} // namespace EAP
