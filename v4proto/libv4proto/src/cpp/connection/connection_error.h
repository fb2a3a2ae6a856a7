// Error categories of the tunnel connector and the one place where a
// connector failure becomes the v4proto::Errors value the session reports.
#pragma once

#include "v4proto_export.h"
#include "v4proto_types.h"

#include <boost/system/error_code.hpp>

#include <string>

namespace v4proto::connection {

// The connector's own failures; the values are v4proto::Errors.
class V4PROTO_API Category : public boost::system::error_category {
public:
    const char *name() const noexcept override;
    std::string message(int code) const override;
};
V4PROTO_API extern const Category category;

namespace proxy {
// Failures of the upstream proxy exchange; the values are v4proto::Errors.
class V4PROTO_API Category : public boost::system::error_category {
public:
    const char *name() const noexcept override;
    std::string message(int code) const override;
};
V4PROTO_API extern const Category category;
} // namespace proxy

// Why a failed connection ended, for the session; pure. A success code is
// not a failure and is never passed here.
V4PROTO_API Errors convertBoostErrToV4proto(const boost::system::error_code &error);

} // namespace v4proto::connection
