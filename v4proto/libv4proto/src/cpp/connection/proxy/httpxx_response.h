// One answer of the upstream proxy being read: the parser, the body it fills,
// the raw text received so far and how far the answer has come.
#pragma once

#include "connection/http_response.h"
#include "v4proto_export.h"

#include <cstddef>
#include <string>

namespace v4proto::connection::proxy {

class V4PROTO_API httpxx_response {
public:
    enum ParseState { Complete = 0, HeadersReady = 1, Incomplete = 2 };

    httpxx_response();
    httpxx_response(const httpxx_response &) = delete;
    httpxx_response &operator=(const httpxx_response &) = delete;

    // Takes the next chunk of the answer; once the answer is complete further
    // chunks are ignored. False when the bytes are no HTTP answer.
    bool feed(const char *data, size_t len);

    int state() const { return m_state; }
    bool headersReady() const { return m_state != Incomplete; }
    bool complete() const { return m_state == Complete; }
    int status() const { return m_response.status(); }
    std::string header(const std::string &name) const { return m_response.header(name); }
    const std::string &raw() const { return m_raw; }

private:
    std::string m_body; // declared before the parser that fills it
    http::UserBufferedResponse m_response;
    std::string m_raw;
    int m_state = Incomplete;
};

} // namespace v4proto::connection::proxy
