/*
 * Turns inotify events into callback calls, one for each return of `wait`. `addPath` files a
 * callback under the kernel's watch descriptor; `wait` reads a batch of events, queues the
 * matching descriptors in `_pending` and calls the callback of the oldest. The inotify descriptor
 * is read again only once that queue is empty.
 */
#include "Coro/FileWatcher.h"

#include "Coro/Application.h"
#include "Coro/AsioTask.h"
#include "Coro/SourceName.h"

#include "log/log.h"

#include <boost/asio/buffer.hpp>
#include <boost/system/system_error.hpp>

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace {

// One read of the descriptor; it lives on the waiting coroutine's stack.
constexpr std::size_t ReadSize = 4096;
constexpr std::size_t EventHeader = sizeof(inotify_event);

} // namespace

FileWatcher::FileWatcher()
    : _fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
      _descriptor(std::make_shared<boost::asio::posix::stream_descriptor>(IoService::current()))
{
    boost::system::error_code ec;
    _descriptor->assign(_fd, ec);
    if (ec) {
        // A failed assign has not taken the descriptor over, so it is closed here; it is -1 when
        // inotify_init1 itself failed.
        if (_fd >= 0)
            ::close(_fd);
        throw boost::system::system_error(ec, "assign");
    }
}

FileWatcher::~FileWatcher()
{
    for (const auto &watch : _watches)
        inotify_rm_watch(_fd, watch.first);
    // The descriptor object owns the inotify descriptor and closes it once.
    boost::system::error_code ec;
    _descriptor->close(ec);
    _watches.clear();
}

void FileWatcher::addPath(const std::string &path, std::function<void()> callback)
{
    const int wd = inotify_add_watch(_fd, path.c_str(), WatchMask);
    if (wd == -1) {
        vrt::log::error("%s:\t%s:\t%u:\t\"%s\" FAILED") % coro::detail::sourceName(__FILE__) % __func__ % __LINE__ %
            path;
        return;
    }
    // inotify returns the same descriptor for a file already watched, even under another name, and
    // emplace then changes nothing.
    _watches.emplace(wd, std::move(callback));
    vrt::log::debug("%s:\t%s:\t%u:\t\"%s\" OK") % coro::detail::sourceName(__FILE__) % __func__ % __LINE__ % path;
}

void FileWatcher::wait()
{
    while (_pending.empty()) {
        alignas(inotify_event) char buffer[ReadSize];
        coro::AsioTask2<std::size_t> task;
        _descriptor->async_read_some(boost::asio::buffer(buffer, sizeof buffer), task.callback());
        task.doWait(*_descriptor);
        const std::size_t n = task.analyzeAndGetResult();
        // The kernel hands out whole events; a short or cut one ends the walk.
        std::size_t offset = 0;
        while (n - offset >= EventHeader) {
            inotify_event event;
            std::memcpy(&event, buffer + offset, EventHeader);
            if (event.len > n - offset - EventHeader)
                break;
            // A name field of `len` bytes follows the header: with a 16-byte header and `len` 16,
            // the next event starts 32 bytes on.
            offset += EventHeader + event.len;
            // Other events, such as a queue overflow with descriptor -1, are dropped; if nothing
            // was queued, the outer loop waits again.
            if ((event.mask & EventMask) && _watches.count(event.wd))
                _pending.push_back(event.wd);
        }
    }
    const int wd = _pending.front();
    _pending.pop_front();
    const auto found = _watches.find(wd);
    // The callback may call `addPath`: a rehash moves no element, so the running function stays in
    // place.
    if (found != _watches.end())
        found->second();
}
