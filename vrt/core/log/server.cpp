#include "log/server.h"
#include "ipc/unix_socket.h"
#include "log/server_record.h"

#include <pthread.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vrt::log {

Server::Server(const std::string &path, std::shared_ptr<Target> t, unsigned wait)
    : socket(std::make_shared<UnixSocket>(path)), target(std::move(t)), waitSeconds(wait)
{
    socket->setTimeout(60000);
    running = true;
    thread = std::thread(&Server::run, this);
}

Server::~Server()
{
    running = false;
    if (thread.joinable()) {
        // The thread accepts cancellation only while it waits for data, so
        // it never stops in the middle of a record or of a file write.
        pthread_cancel(thread.native_handle());
        thread.join();
    }
    target.reset();
    socket.reset();
}

void Server::run()
{
    int state;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
    while (running && socket) {
        pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &state);
        int r = socket->waitForData(waitSeconds, 0);
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
        if (r > 0) {
            receive();
        } else if (r < 0) {
            char reason[128];
            debug("Failed to receive log message: #%d (%s)") % r % strerror_r(std::abs(r), reason, sizeof reason);
        }
    }
}

void Server::receive()
{
    Container head;
    head.Init(sizeof(int32_t));
    UnixSocket::Credentials sender;
    // One datagram: one of another length starts no record, and the next
    // datagram is taken as the start of a new one.
    if (socket->receiveDatagram(head, sender) != static_cast<int>(sizeof(int32_t)))
        return;
    int32_t priority;
    std::memcpy(&priority, head.data(), sizeof priority);
    std::string text, header;
    if (socket->receiveString(text, sender) < 0 || socket->receiveString(header) < 0)
        return;
    if (!target)
        return;
    if (!detail::assembleRecord(text, header, sender.known(), sender.uid))
        return;
    target->write(priority, text, header);
}

} // namespace vrt::log
