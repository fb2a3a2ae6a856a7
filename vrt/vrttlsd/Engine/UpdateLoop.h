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

#include <string>
#include <system_error>
#include <utility>

namespace engine {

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
        const std::string relayed = HttpReplaceHost(std::string(message.data.begin(), message.data.end()),
                                                    constants::kUpdateServerVirtualHost);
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
