/*
 * Feeds chunks to the parser and turns its flags into a state; the raw text keeps the whole last
 * chunk, even bytes past the answer's end.
 */
#include "connection/proxy/httpxx_response.h"

namespace v4proto::connection::proxy {

httpxx_response::httpxx_response() : m_response(m_body) {}

bool httpxx_response::feed(const char *data, size_t len)
{
    if (m_state == Complete)
        return true;
    m_raw.append(data, len);
    m_response.feed(data, len);
    if (m_response.failed())
        return false;
    if (m_response.complete())
        m_state = Complete;
    else if (m_response.headersComplete())
        m_state = HeadersReady;
    return true;
}

} // namespace v4proto::connection::proxy
