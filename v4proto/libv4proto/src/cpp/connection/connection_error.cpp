/*
 * Turns the error code of a failed connection into the v4proto::Errors value that the session
 * reports. The two categories defined here carry such values as their own codes, which pass
 * through unchanged, while system, TLS, name service and asio errors are translated by a fixed
 * table. The conversion scans that table in order and keeps no state.
 */
#include "connection/connection_error.h"

#include "connection/ws/ws_error.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

#include <cerrno>

namespace v4proto::connection {

const char *Category::name() const noexcept { return "websocket connector error category"; }
std::string Category::message(int) const { return std::string(); }
// Categories without an id compare by address, so errors must refer to this one object to match
// its row.
const Category category;

namespace proxy {
const char *Category::name() const noexcept { return "proxy authentication error category"; }
std::string Category::message(int) const { return std::string(); }
const Category category;
} // namespace proxy

namespace {

using CategoryOf = const boost::system::error_category &(*)();

// Both markers are -1 but belong to different columns: this one to value, the next to result.
constexpr int anyValue = -1;
// The result is the error's own value: categories that carry v4proto::Errors.
constexpr int itsValue = -1;

struct Row {
    CategoryOf category;
    int value;  // or anyValue
    int result; // a v4proto::Errors value, or itsValue
};

// The table stores these functions rather than the objects, so a category is only looked up during
// a conversion.
const boost::system::error_category &systemCategory() { return boost::system::system_category(); }
const boost::system::error_category &connectorCategory() { return category; }
const boost::system::error_category &proxyCategory() { return proxy::category; }
const boost::system::error_category &wsFatalCategory() { return ws::error::fatalCategory; }
const boost::system::error_category &tlsCategory() { return boost::asio::error::get_ssl_category(); }
const boost::system::error_category &resolverCategory() { return boost::asio::error::get_netdb_category(); }
const boost::system::error_category &miscCategory() { return boost::asio::error::get_misc_category(); }

// The first row that matches the error decides; anything unlisted is Unknow.
const Row rows[] = {
    {systemCategory, EPIPE, DisconnectedByServer},
    {systemCategory, ENETUNREACH, ServerUnreach},
    {systemCategory, ECONNABORTED, ServerNotResponding},
    {systemCategory, ECONNRESET, DisconnectedByServer},
    {systemCategory, ETIMEDOUT, ServerTimeout},
    {systemCategory, ECONNREFUSED, PortUnreach},
    {systemCategory, EHOSTUNREACH, ServerUnreach},
    {systemCategory, anyValue, Unknow},
    {connectorCategory, anyValue, itsValue},
    {proxyCategory, anyValue, itsValue},
    {wsFatalCategory, anyValue, itsValue},
    // A failed handshake, a refused server certificate included.
    {tlsCategory, anyValue, DisconnectedByServer},
    // Host not found and the other answers of the name service.
    {resolverCategory, anyValue, ServerUnreach},
    {miscCategory, boost::asio::error::eof, DisconnectedByServer},
    {miscCategory, boost::asio::error::fd_set_failure, InternalFatalError},
    {miscCategory, anyValue, Unknow},
};

} // namespace

Errors convertBoostErrToV4proto(const boost::system::error_code &error)
{
    // Specific values must stand above their category's anyValue row: ECONNREFUSED passes five
    // system rows and stops at the sixth with PortUnreach, before the catch-all could give Unknow.
    for (const Row &r : rows) {
        if (error.category() != r.category())
            continue;
        if (r.value != anyValue && r.value != error.value())
            continue;
        // The value is cast without a range check, so whoever raises an error in these categories
        // must use a v4proto::Errors value.
        return static_cast<Errors>(r.result == itsValue ? error.value() : r.result);
    }
    // Reached only for a category without rows, since each listed one ends in an anyValue row.
    return Unknow;
}

} // namespace v4proto::connection
