// Connector failures and the session error each becomes.
#include "connection/connection_error.h"
#include "connection/ws/ws_error.h"
#include "crypto/crypto_helpers.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

namespace connection_error_test {

using namespace v4proto;
using boost::system::error_code;
namespace asio_error = boost::asio::error;

// The texts are pinned as empty, so a log line or a failed check can identify one of these errors
// only by its category name and value, which is how the table test below reports its rows.
TEST(ConnectionError, CategoriesHaveTheirNamesAndNoTexts)
{
    EXPECT_STREQ(connection::category.name(), "websocket connector error category");
    EXPECT_STREQ(connection::proxy::category.name(), "proxy authentication error category");
    EXPECT_STREQ(connection::ws::error::fatalCategory.name(), "websocket protocol error category");
    // This name equals the fatal category's, so the name cannot tell the two apart. The comparison
    // of the two categories at the end of this test can, because Boost compares category objects
    // and not their names.
    EXPECT_STREQ(connection::ws::error::nonfatalCategory.name(), "websocket protocol error category");
    EXPECT_EQ(connection::category.message(17), "");
    EXPECT_EQ(connection::proxy::category.message(23), "");
    EXPECT_EQ(connection::ws::error::fatalCategory.message(4), "");
    // Two instances of one class are two categories.
    EXPECT_NE(error_code(4, connection::ws::error::fatalCategory),
              error_code(4, connection::ws::error::nonfatalCategory));
}

// The category is part of each answer, and a value alone decides nothing. Value 4 in the fatal
// websocket category gives LoginFail, and value 5 gives Unknow in the system category. Likewise
// EPIPE from the generic category gives Unknow, while 32, the same number on Linux, gives
// DisconnectedByServer when it comes from the system category. Errors without a mapping of their
// own are expected to end as Unknow.
TEST(ConnectionError, Table)
{
    // The plain numbers in the system rows are Linux errno values, so those rows hold only where
    // the system category uses that numbering. The Asio constants bring their own category with
    // them.
    struct Row {
        // Printed when the row fails and never compared, so it can be reworded freely.
        const char *what;
        error_code error;
        Errors expected;
    } rows[] = {
        // The operating system's socket errors, by value.
        {"broken pipe", error_code(32, boost::system::system_category()), DisconnectedByServer},
        {"network unreachable", error_code(101, boost::system::system_category()), ServerUnreach},
        {"connection aborted", error_code(103, boost::system::system_category()), ServerNotResponding},
        {"connection reset", error_code(104, boost::system::system_category()), DisconnectedByServer},
        {"connection timed out", error_code(110, boost::system::system_category()), ServerTimeout},
        {"connection refused", error_code(111, boost::system::system_category()), PortUnreach},
        {"no route to host (also the connect time-out without a proxy)",
         error_code(113, boost::system::system_category()), ServerUnreach},
        {"any other system error", error_code(5, boost::system::system_category()), Unknow},
        {"operation aborted", asio_error::operation_aborted, Unknow},
        // The categories that carry session errors.
        {"connector: no private key object", error_code(17, connection::category), InternalFatalError},
        {"proxy: connect time-out", error_code(23, connection::proxy::category), TimeOutOnProxy},
        {"proxy: refused login", error_code(22, connection::proxy::category), LoginFailOnProxy},
        {"heartbeat gives up", error_code(14, connection::ws::error::fatalCategory), ServerNotResponding},
        {"upgrade refused", error_code(4, connection::ws::error::fatalCategory), LoginFail},
        {"upgrade failed", error_code(17, connection::ws::error::fatalCategory), InternalFatalError},
        {"close frame report (never reaches the mapping)", error_code(0, connection::ws::error::nonfatalCategory),
         Unknow},
        // TLS and the resolver.
        {"TLS handshake failure", error_code(0x0A000086, asio_error::get_ssl_category()), DisconnectedByServer},
        {"TLS stream truncated", boost::asio::ssl::error::stream_truncated, Unknow},
        {"host not found", asio_error::host_not_found, ServerUnreach},
        {"host not found, try again", asio_error::host_not_found_try_again, ServerUnreach},
        {"address information: service not found", asio_error::service_not_found, Unknow},
        {"address information: family not supported", asio_error::address_family_not_supported, Unknow},
        // Boost.Asio's miscellaneous errors.
        {"end of file (the server's close notification)", asio_error::eof, DisconnectedByServer},
        {"fd_set failure", asio_error::fd_set_failure, InternalFatalError},
        {"already open", asio_error::already_open, Unknow},
        {"not found", asio_error::not_found, Unknow},
        // Anything else.
        {"generic category", error_code(EPIPE, boost::system::generic_category()), Unknow},
        {"crypto category", error_code(5, crypto::category), Unknow},
    };
    // EXPECT lets the remaining rows run after a mismatch, so one run shows every mapping that a
    // change has moved. Category name and value are printed because several categories give no
    // message text.
    for (const Row &r : rows)
        EXPECT_EQ(connection::convertBoostErrToV4proto(r.error), r.expected)
            << r.what << " (" << r.error.category().name() << " " << r.error.value() << ")";
}

} // namespace connection_error_test
