/*
 * Starts an Xvfb server as a background process, waits until its Unix socket takes a connection
 * and points DISPLAY at it. The functions in xwindow then reach windows on whatever display
 * DISPLAY names, by running xdotool or, for closing, by a direct Xlib connection. They share no
 * state with the server object except that environment variable, so it must be set before they are
 * called.
 */
#include "xvfb_server.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

namespace vrt::test {

namespace {

bool connectable(const std::string &path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Zeroed first, so that the bounded copy below, which leaves the last byte alone, always ends
    // in a null.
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
        // -noreset: without it the server resets whenever its last client
        // leaves (the test's own layout pass, each xdotool run) and refuses
        // connections while it does, so a program started just then could
        // not open its display.
        std::vector<std::string>{"/usr/bin/Xvfb", display(), "-nolisten", "tcp", "-noreset", "-screen", "0",
                                 "1280x1024x24"},
        logFile_);
    // The socket's file name follows from the display number: 7 gives display ":7" and the socket
    // X7.
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
    // The wait also ends when the server exits, so a failed start does not use up the 60 seconds;
    // the last check tells that exit from a real connection.
    ready_ = server_->started() && waitUntil([&] { return !server_->running() || connectable(socket); }, 60) &&
             server_->running();
    setenv("DISPLAY", display().c_str(), 1);
}

XvfbServer::~XvfbServer() = default;

std::string XvfbServer::output() const { return server_ ? server_->output() : std::string(); }

namespace xwindow {

namespace {

// A failed search gives an empty list, which lets findOfProcess simply poll again.
std::vector<unsigned long> windowsFound(const std::vector<std::string> &search)
{
    std::vector<std::string> command{"/usr/bin/xdotool", "search", "--onlyvisible"};
    command.insert(command.end(), search.begin(), search.end());
    const CommandResult run = runCommand(command);
    std::vector<unsigned long> found;
    if (run.status != 0)
        return found;
    std::istringstream lines(run.output);
    unsigned long id = 0;
    while (lines >> id)
        found.push_back(id);
    return found;
}

} // namespace

unsigned long findOfProcess(int pid, unsigned long except, int seconds)
{
    unsigned long window = 0;
    waitUntil(
        [&] {
            // With several matches the last one listed wins; the result stays 0 if none appears in
            // time.
            for (unsigned long id : windowsFound({"--pid", std::to_string(pid)}))
                if (id != except)
                    window = id;
            return window != 0;
        },
        seconds);
    return window;
}

bool click(unsigned long window, int x, int y)
{
    return runCommand({"/usr/bin/xdotool", "mousemove", "--sync", "--window", std::to_string(window),
                       std::to_string(x), std::to_string(y), "click", "1"})
               .status == 0;
}

bool typeAndEnter(unsigned long window, const std::string &text)
{
    const std::string id = std::to_string(window);
    // Each step runs only if the one before succeeded, so Return is not sent after failed typing.
    return runCommand({"/usr/bin/xdotool", "windowfocus", "--sync", id}).status == 0 &&
           runCommand({"/usr/bin/xdotool", "key", "--window", id, "ctrl+a"}).status == 0 &&
           runCommand({"/usr/bin/xdotool", "type", "--window", id, text}).status == 0 &&
           runCommand({"/usr/bin/xdotool", "key", "--window", id, "Return"}).status == 0;
}

bool close(unsigned long window)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // Success means only that the event was sent, not that the program closed its window.
    const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
    // Closing the connection also flushes the queued event to the server.
    XCloseDisplay(display);
    return sent;
}

} // namespace xwindow

} // namespace vrt::test
