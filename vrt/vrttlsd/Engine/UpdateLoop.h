// The relay of the update sessions: the updater's plain HTTP requests from
// the local connection go to the access server one by one, each whole and
// with its Host header naming the update service's virtual host; the
// server's answers come back unparsed.
#pragma once

#include "Coro/CoroPool.h"
#include "Engine/Constants.h"
#include "Engine/HttpReplaceHost.h"
#include "Engine/SessionLoops.h"
#include "HttpClient/Parser.h"
#include "Utils/Log.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace engine {

namespace detail {

// Serves a text once, for reading a relayed request back.
class TextStream {
public:
    explicit TextStream(const std::string &text) : _text(text) {}
    std::size_t readSome(void *data, std::size_t size)
    {
        if (_offset == _text.size())
            throw std::runtime_error("Update request cut short by the Host rewrite");
        const std::size_t n = std::min(size, _text.size() - _offset);
        std::memcpy(data, _text.data() + _offset, n);
        _offset += n;
        return n;
    }

private:
    const std::string &_text;
    std::size_t _offset = 0;
};

// Reads the rewritten request back as the access server will: it must be
// the one whole request and name the update service, or the rewrite met a
// head it cannot handle (bare line ends, folds) and the request must not go.
inline void checkRewrittenRequest(const std::string &relayed)
{
    TextStream stream(relayed);
    http::Parser<TextStream> parser(stream);
    const http::Message message = parser.parse(true);
    const std::string host = message.getHeader("Host").toString();
    const std::string update = constants::kUpdateServerVirtualHost;
    if (message.data.size() != relayed.size() ||
        (host != update && host != update + constants::kNoVerifySuffix))
        throw std::runtime_error("Update request with a malformed Host header");
}

} // namespace detail

// Reads whole requests from `local`, `initialData` first, and writes each,
// Host rewritten, to `upstream`. Bytes of the next request that came with
// one stay for the next round. Ends only by an exception: the local side's
// end or a failed write (std::system_error), a malformed request
// (http::ParserError, or the Host rewrite's refusal).
template <class Local, class Upstream>
[[noreturn]] void relayUpdateRequests(Local &local, Upstream &upstream, http::Bytes initialData)
{
    http::Parser<Local> parser(local, std::move(initialData));
    for (;;) {
        VRTTLS_LOG(debug, "parse");
        http::Message message = parser.parse(true);
        // The rewrite looks for the header in the text: one the parser did
        // not see in the head must not be found in the body.
        if (message.getHeader("Host").empty())
            throw std::runtime_error("Can't find Host header");
        const std::string relayed = HttpReplaceHost(std::string(message.data.begin(), message.data.end()),
                                                    constants::kUpdateServerVirtualHost);
        detail::checkRewrittenRequest(relayed);
        upstream.write(relayed.data(), relayed.size());
        parser.reuse(std::move(message));
    }
}

// Relays until either side ends. However the requests end (the updater
// closing its connection, or a request that cannot be relayed), the whole
// session ends with them: a malformed request never leaves the server's
// side open.
template <class Local, class Upstream>
void UpdateLoop(Local &local, Upstream &upstream, http::Bytes initialData)
{
    VRTTLS_LOG(debug, "");
    detail::ParentLink link;
    coro::CoroPool pool;
    pool.exec([&local, &upstream, parent = link.parent(), inside = link.token(),
               bytes = std::move(initialData)]() mutable {
        try {
            relayUpdateRequests(local, upstream, std::move(bytes));
        } catch (const std::system_error &e) {
            VRTTLS_LOG(info, "operator(): %s") % e.what();
        } catch (const std::exception &e) {
            VRTTLS_LOG(error, "Update request not relayed: %s") % e.what();
        }
        detail::ParentLink::cancel(parent, inside);
    });
    detail::LeaveGuard leave(link);
    ReadUpstreamLoop(local, upstream);
}

} // namespace engine
