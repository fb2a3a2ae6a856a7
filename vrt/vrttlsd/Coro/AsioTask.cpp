#include "Coro/AsioTask.h"

#include "utils/unique_fd.h"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/system/system_error.hpp>

#include <fcntl.h>
#include <libintl.h>

#include <cassert>
#include <cerrno>
#include <exception>

namespace coro {

TimeoutError::TimeoutError(const void *guard) : std::runtime_error(dgettext("vrt", "Timeout expired")), _guard(guard) {}

AsioTask::AsioTask() : _coro(Coro::current()) {}

void AsioTask::complete(const boost::system::error_code &ec)
{
    _ec = ec;
    _isCallbackExecuted = true;
    _coro->resume(token());
}

void AsioTask::waitImpl(const std::function<void()> &cancel)
{
    std::exception_ptr interruption;
    try {
        _coro->yield({token(), Coro::ExceptionToken});
        return;
    } catch (...) {
        interruption = std::current_exception();
    }
    // Outside the handler: another coroutine may throw and catch while this
    // one is suspended below.
    if (cancel) {
        try {
            cancel();
        } catch (...) {
            // The object is closed already: its operation was aborted then.
        }
    }
    // The callback cannot have run yet (cancelling only queues it), but a
    // second wait for a callback that had would never end.
    if (!_isCallbackExecuted)
        _coro->yield({token()});
    assert(_isCallbackExecuted && "_isCallbackExecuted");
    std::rethrow_exception(interruption);
}

void AsioTask::wait(Timer &timer)
{
    AsioTask1 task;
    timer.async_wait(task.callback());
    task.doWait(timer);
    task.wait();
}

void waitReadable(int fd)
{
    // The descriptor object closes what it holds: it holds a duplicate.
    vrt::UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!copy.ok())
        throw boost::system::system_error(errno, boost::system::system_category(), "dup");
    boost::asio::posix::stream_descriptor descriptor(IoService::current());
    boost::system::error_code ec;
    descriptor.assign(copy.get(), ec);
    if (ec)
        throw boost::system::system_error(ec, "assign");
    copy.release();
    AsioTask1 task;
    descriptor.async_wait(boost::asio::posix::stream_descriptor::wait_read, task.callback());
    task.doWait(descriptor);
    task.wait();
}

void AsioTask1::wait()
{
    if (_ec)
        throw utils::LogException<std::system_error>(__FILE__, __func__, __LINE__, _ec);
}

} // namespace coro
