// Watches files through one inotify instance: each watched path has a
// callback, and a coroutine calling `wait` in a loop runs the callback of
// every modification, deletion and end of watch, one per call.
//
// A watch follows the file, not its name. A file that is deleted, or
// replaced by a rename over it (as settings files are saved), reports
// IN_DELETE_SELF and then IN_IGNORED, each through its callback, and is
// watched no more: watching the new file under that name again is the
// caller's step, a new `addPath` once it exists.
#pragma once

#include <boost/asio/posix/stream_descriptor.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

class FileWatcher {
public:
    // IN_MODIFY | IN_DELETE | IN_DELETE_SELF
    static constexpr unsigned WatchMask = 0x602;
    // The same and IN_IGNORED
    static constexpr unsigned EventMask = 0x8602;

    // Throws boost::system::system_error named "assign" when the inotify
    // instance cannot be made or registered with the calling thread's I/O
    // context.
    FileWatcher();
    ~FileWatcher();
    FileWatcher(const FileWatcher &) = delete;
    FileWatcher &operator=(const FileWatcher &) = delete;

    // Watches `path`. A path that cannot be watched is logged at ERROR and
    // left out; nothing is thrown. Adding a file watched already keeps its
    // first callback.
    void addPath(const std::string &path, std::function<void()> callback);

    // Suspends the calling coroutine until an event of a watched path is
    // there, runs that path's callback once and returns. Events that arrive
    // together are kept and handed out by the following calls in their
    // order. Read errors throw utils::LogException<std::system_error>; a
    // callback's exception leaves `wait` with its event consumed.
    void wait();

private:
    int _fd;
    std::unordered_map<int, std::function<void()>> _watches;
    std::shared_ptr<boost::asio::posix::stream_descriptor> _descriptor;
    // Watch descriptors of events read but not yet handed out.
    std::deque<int> _pending;
};
