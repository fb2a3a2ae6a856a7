/*
 * Turns the values of five enumerations into their identifier text for logs and messages. Each
 * specialization feeds V3PROTO_NAME_CASE to that enumeration's list macro, so the lists alone
 * decide which names are known.
 */
#include "v3proto_types.h"

namespace V3Proto {

#define V3PROTO_NAME_CASE(name, value)                                                                 \
    case name:                                                                                         \
        return #name;

template <>
const char *enumToString<Status>(Status value)
{
    switch (value) {
        V3PROTO_STATUS_LIST(V3PROTO_NAME_CASE)
    }
    // Reached by a number cast to Status that is not in the list. Callers thus get printable text,
    // not a null pointer; the other specializations do the same.
    return "unknown status";
}

template <>
const char *enumToString<ConnectingStage>(ConnectingStage value)
{
    switch (value) {
        V3PROTO_STAGE_LIST(V3PROTO_NAME_CASE)
    }
    return "unknown stage";
}

template <>
const char *enumToString<Error>(Error value)
{
    switch (value) {
        V3PROTO_ERROR_LIST(V3PROTO_NAME_CASE)
    }
    return "unknown error";
}

template <>
const char *enumToString<Transport>(Transport value)
{
    switch (value) {
        V3PROTO_TRANSPORT_LIST(V3PROTO_NAME_CASE)
    }
    return "unknown transport";
}

template <>
const char *enumToString<ProxyAuth>(ProxyAuth value)
{
    switch (value) {
        V3PROTO_PROXY_AUTH_LIST(V3PROTO_NAME_CASE)
    }
    return "unknown auth";
}

#undef V3PROTO_NAME_CASE

} // namespace V3Proto
