/*
 * Turns an error value into its log name by using the value as an index into a fixed table.
 */
#include "client_types.h"

#include <cassert>

namespace v4proto {

namespace {
// Order matters: each position is the numeric value of its error, so InternalFatalError, value 17,
// is the eighteenth entry.
const char *const errorNames[] = {
    "NoError",
    "ServerUnreach",
    "PortUnreach",
    "ServerTimeout",
    "LoginFail",
    "VerifyServerCertChain",
    "CheckValidationValue",
    "RootCertNotFound",
    "ClientCertExpired",
    "DecryptFail",
    "UpdateSeedFail",
    "IpNegotiationFail",
    "TlsNegotiationFail",
    "DisconnectedByServer",
    "ServerNotResponding",
    "InactivityTimeout",
    "InternalNonfatalError",
    "InternalFatalError",
    "CrlOrRootFileParseFail",
    "UserCertificateRevoke",
    "RootCertificateRevoke",
    "ServerCertificateRevoke",
    "LoginFailOnProxy",
    "TimeOutOnProxy",
    "RandomBroken",
    "Unknow",
};
// This catches a missing or extra name, but not two names swapped.
static_assert(sizeof errorNames / sizeof errorNames[0] == Unknow + 1, "one name per error value");
} // namespace

const char *errToStr(Errors e)
{
    assert(e >= NoError && e <= Unknow && "errToStr: value outside v4proto::Errors");
    // With NDEBUG the assert is gone, and this check alone keeps the index inside the table.
    if (e < NoError || e > Unknow)
        return "";
    return errorNames[e];
}

} // namespace v4proto
