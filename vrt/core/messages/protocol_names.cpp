/*
 * Turns the status, stage, transport, proxy and error values of the two tunnel protocols into text
 * for the user. Small enumerations are handled by a switch, with the text chosen right at the
 * case. The two error enumerations use constant tables instead, which text_of() searches through
 * find() before it translates the row's message or borrows a text from the numbered error codes.
 * Every function also answers for a value it does not list, because these enumerations have int as
 * their underlying type and can hold numbers without an enumerator.
 */
#include "messages/formatted.h"

#include "messages/error_codes.h"
#include "messages/text_format.h"

#include <client_types.h>
#include <connection/fsm.h>
#include <v3proto_types.h>

namespace vrt::messages {

namespace {

using detail::tr;

// One row: an enumeration value and its message id, or the code whose
// error text stands for it.
struct ValueText {
    int value;
    // Null means that the row has no message of its own and that errorCode supplies the text. When
    // it is set, errorCode is not read, and the tables put 0 there.
    const char *msgid;
    int errorCode;
};

// Taking the array by reference lets N be deduced, so a table needs neither an end marker nor a
// separate count. The search is linear and the first match wins: row order is free, but a second
// row with the same value would never be reached.
template <size_t N>
const ValueText *find(const ValueText (&rows)[N], int value)
{
    for (const ValueText &row : rows)
        if (row.value == value)
            return &row;
    // Null is an ordinary result here, and the caller has to check it before using the row.
    return nullptr;
}

// There are three outcomes: a row with a message gives its translation, a row without one gives
// the text of its error code, and a value with no row gives the text of fallbackCode. With the
// tables below, 34 from the first protocol yields its own message, ClientCertExpired yields error
// text 1023, and an unlisted number yields error text 14.
template <size_t N>
std::string text_of(const ValueText (&rows)[N], int value, int fallbackCode)
{
    const ValueText *row = find(rows, value);
    if (!row)
        return error_string(fallbackCode);
    // The translation is looked up on each call, since the tables are constant expressions and can
    // hold only the English ids.
    return row->msgid ? tr(row->msgid) : error_string(row->errorCode);
}

} // namespace

std::string v3proto_enum_string(V3Proto::Status value)
{
    // There is no default label, so a compiler that checks switches over enumerations can point
    // out an enumerator added later. Any other number drops out of the switch to the text below
    // it.
    switch (value) {
    case V3Proto::StatusIdle: return tr("No connection");
    case V3Proto::StatusConnecting: return tr("Connecting");
    case V3Proto::StatusConnected: return tr("Connection established");
    }
    return tr("Connection status unknown");
}

std::string v3proto_enum_string(V3Proto::ConnectingStage value)
{
    switch (value) {
    case V3Proto::InitialConnecting: return tr("Preparing for the connection");
    case V3Proto::SearchingServer: return tr("Searching for the server");
    case V3Proto::Authenticating: return tr("Authenticating");
    case V3Proto::VerifyingServer: return tr("Verifying the server");
    case V3Proto::ConfiguringNetwork: return tr("Configuring the network");
    }
    return tr("Connection is in unknown stage");
}

// The enumerators' own names, untranslated, from the library's lists (the
// names its enumToString gives; only the library's headers are used here).
#define VRT_ENUMERATOR_NAME(name, number)                                                                          \
    case V3Proto::name:                                                                                            \
        return #name;

std::string v3proto_enum_string(V3Proto::Transport value)
{
    // The library's list macro expands to one case per entry, each returning the enumerator's
    // spelling as a string. A new entry in the list therefore gets its name here without an edit.
    // The list's number argument is ignored.
    switch (value) {
        V3PROTO_TRANSPORT_LIST(VRT_ENUMERATOR_NAME)
    }
    return "unknown transport";
}

std::string v3proto_enum_string(V3Proto::ProxyAuth value)
{
    switch (value) {
        V3PROTO_PROXY_AUTH_LIST(VRT_ENUMERATOR_NAME)
    }
    return "unknown auth";
}

#undef VRT_ENUMERATOR_NAME

// Rows 34 and 35 can sit beside the enumerators because the value column is a plain int, whereas
// the case labels used above need a named enumerator. The two client certificate rows carry no
// message, so their wording stays the same as that of error codes 1023 and 1025.
std::string v3proto_enum_string(V3Proto::Error value)
{
    // 34 and 35 come from the PPP node without a name in the enumeration.
    static constexpr ValueText rows[] = {
        {V3Proto::ServerUnreach, N_("Server is unreachable"), 0},
        {V3Proto::PortUnreach, N_("Port is unreachable"), 0},
        {V3Proto::ServerTimeout, N_("Connection timeout"), 0},
        {V3Proto::BindVpnFail, N_("VPN bind failed"), 0},
        {V3Proto::PppdFail, N_("Point-to-point protocol failed"), 0},
        {V3Proto::RouteNotSet, N_("Failed to set a route"), 0},
        {V3Proto::LoginFail, N_("User login failed"), 0},
        {V3Proto::UserAccessDeniedByTime, N_("User access is denied at this time"), 0},
        {V3Proto::UserBlocked, N_("User has been blocked"), 0},
        {V3Proto::InvalidServerCert, N_("Invalid server certificate"), 0},
        {V3Proto::UnknownClient, N_("Unknown client"), 0},
        {V3Proto::ServerBlocked, N_("Server has been blocked"), 0},
        {V3Proto::MultipleConnectionsNotAllowed, N_("Multiple connections are not allowed"), 0},
        {V3Proto::TooManyConnections, N_("Too many connections"), 0},
        {V3Proto::TcpConnectionsNotAllowed, N_("TCP connections are not allowed"), 0},
        {V3Proto::VerifyServerCertChain, N_("Server certificate chain validation failed"), 0},
        {V3Proto::CheckValidationValue, N_("Failed to check validation value"), 0},
        {V3Proto::RootCertNotFound, N_("Root certificate has not been found"), 0},
        {V3Proto::ClientCertExpired, nullptr, 1023},
        {V3Proto::ClientCertRevoked, nullptr, 1025},
        {V3Proto::DecryptFail, N_("Decryption failed"), 0},
        {V3Proto::MacFail, N_("MAC check failed"), 0},
        {V3Proto::IpNegotiationFail, N_("IP negotiation failed"), 0},
        {V3Proto::DisconnectedByServer, N_("Disconnected by the server"), 0},
        {V3Proto::ServerNotResponding, N_("Server is not responding"), 0},
        {V3Proto::InactivityTimeout, N_("Inactivity timeout"), 0},
        {V3Proto::InternalNonfatalError, N_("Internal non-fatal error"), 0},
        {V3Proto::InternalFatalError, N_("Internal fatal error"), 0},
        {V3Proto::CrlOrRootFileParseFail, N_("CRL or root certificate parsing failed"), 0},
        {V3Proto::LoginFailOnProxy, N_("Login failed on the proxy server"), 0},
        {V3Proto::TimeOutOnProxy, N_("Proxy server timeout"), 0},
        {34, N_("Trusted Boot Firmware \"Tarnvik\" is required"), 0},
        {35, N_("Trusted Boot Firmware \"Tarnvik\" is required but the requirement can be ignored"), 0},
    };
    // The value converts to int implicitly, and 14 is the error code whose text covers every
    // number without a row.
    return text_of(rows, value, 14);
}

std::string v4proto_enum_string(v4proto::ConnectingStage value)
{
    switch (value) {
    case v4proto::Initial: return tr("Preparing for the connection");
    case v4proto::Connecting: return tr("Establishing the connection");
    case v4proto::VerifyServer: return tr("Verifying the server");
    case v4proto::WebsocketConnected: return tr("Establishing the underlying connection");
    case v4proto::ConfiguringNetwork: return tr("Configuring the network");
    case v4proto::VpnConnectionUp: return tr("Establishing the VPN connection");
    case v4proto::Disconnecting: return tr("Shutting down the connection");
    case v4proto::Reconnecting: return tr("Reconnecting");
    // Stages not listed above get the library's own state name, which does not pass through tr()
    // here. A stage that should appear translated needs its own case.
    default: return v4proto::connection::StateToStr(value);
    }
}

// Works like the table of the other protocol, but the enumerators belong to a different type, so a
// row added to one table has no effect on the other. Expired and revoked certificates borrow the
// texts of codes 1023, 1025, 1222 and 1015 instead of repeating the wording.
std::string v4proto_enum_string(v4proto::Errors value)
{
    static constexpr ValueText rows[] = {
        {v4proto::ServerUnreach, N_("Server is unreachable"), 0},
        {v4proto::PortUnreach, N_("Port is unreachable"), 0},
        {v4proto::ServerTimeout, N_("Connection timeout"), 0},
        {v4proto::LoginFail, N_("User login failed"), 0},
        {v4proto::VerifyServerCertChain, N_("Server certificate chain validation failed"), 0},
        {v4proto::CheckValidationValue, N_("Failed to check validation value"), 0},
        {v4proto::RootCertNotFound, N_("Root certificate has not been found"), 0},
        {v4proto::ClientCertExpired, nullptr, 1023},
        {v4proto::DecryptFail, N_("Decryption failed"), 0},
        {v4proto::UpdateSeedFail, N_("Failed to update seed"), 0},
        {v4proto::IpNegotiationFail, N_("IP negotiation failed"), 0},
        {v4proto::TlsNegotiationFail, N_("TLS negotiation failed"), 0},
        {v4proto::DisconnectedByServer, N_("Disconnected by the server"), 0},
        {v4proto::ServerNotResponding, N_("Server is not responding"), 0},
        {v4proto::InactivityTimeout, N_("Inactivity timeout"), 0},
        {v4proto::InternalNonfatalError, N_("Internal non-fatal error"), 0},
        {v4proto::InternalFatalError, N_("Internal fatal error"), 0},
        {v4proto::CrlOrRootFileParseFail, N_("CRL or root certificate parsing failed"), 0},
        {v4proto::UserCertificateRevoke, nullptr, 1025},
        {v4proto::RootCertificateRevoke, nullptr, 1222},
        {v4proto::ServerCertificateRevoke, nullptr, 1015},
        {v4proto::LoginFailOnProxy, N_("Login failed on the proxy server"), 0},
        {v4proto::TimeOutOnProxy, N_("Proxy server timeout"), 0},
        {v4proto::RandomBroken, N_("Random number generator is broken"), 0},
    };
    return text_of(rows, value, 14);
}

} // namespace vrt::messages
