// Failures of the upgrade and framing layer. The fatal category carries
// v4proto::Errors values that end the connection; the non-fatal one carries
// reports (a close frame) that the connector only logs.
#pragma once

#include "v4proto_export.h"

#include <boost/system/error_code.hpp>

#include <string>

namespace v4proto::connection::ws::error {

class V4PROTO_API Category : public boost::system::error_category {
public:
    const char *name() const noexcept override;
    std::string message(int code) const override;
};

V4PROTO_API extern const Category fatalCategory;
V4PROTO_API extern const Category nonfatalCategory;

} // namespace v4proto::connection::ws::error
