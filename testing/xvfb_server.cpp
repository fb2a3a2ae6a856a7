#include "xvfb_server.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace vrt::test {

namespace {

bool connectable(const std::string &path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool ok = connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

} // namespace

XvfbServer::XvfbServer(int number) : number_(number)
{
    logFile_ = "/tmp/xvfb-" + std::to_string(number) + "-" + std::to_string(getpid()) + ".log";
    server_ = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"/usr/bin/Xvfb", display(), "-nolisten", "tcp", "-screen", "0", "1280x1024x24"},
        logFile_);
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
    ready_ = server_->started() && waitUntil([&] { return !server_->running() || connectable(socket); }, 60) &&
             server_->running();
    setenv("DISPLAY", display().c_str(), 1);
}

XvfbServer::~XvfbServer() = default;

std::string XvfbServer::output() const { return server_ ? server_->output() : std::string(); }

} // namespace vrt::test
