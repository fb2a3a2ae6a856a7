/*
 * Defines two stateless category objects of one class, which Boost tells apart by address; neither
 * supplies message text.
 */
#include "connection/ws/ws_error.h"

namespace v4proto::connection::ws::error {

const char *Category::name() const noexcept { return "websocket protocol error category"; }

std::string Category::message(int) const { return std::string(); }

const Category fatalCategory;
const Category nonfatalCategory;

} // namespace v4proto::connection::ws::error
