/*
 * Resolves host names, opens TCP connections and wraps them in TLS through OpenSSL, within an
 * exchange's deadline and stop request. An Address holds the resolver's result; a Connection dials
 * it in establish() and, for the Secure mode, goes on to secure(). Both steps put the socket in
 * non-blocking mode and wait in await(), then make it blocking again, after which sends and reads
 * depend on the time-outs of setTimeout(). Once a TLS session exists, transmitting and receiving
 * go through it instead of the bare socket. A caller may also connect plain and call secure()
 * later, as a proxy tunnel needs.
 */
#include "easy_net/ssl.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <libintl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace easy_net::ssl {

namespace {

const char *tr(const char *text) { return dgettext("vrt", text); }

[[noreturn]] void fail(const char *text) { throw std::runtime_error(tr(text)); }

// Every regular file of the folder joins the trust store; a file that holds
// no certificate is passed over.
void trustFolder(SSL_CTX *ctx, const std::string &folder) {
    DIR *dir = opendir(folder.c_str());
    // A missing folder is no error: the certificates of the system's store remain.
    if (!dir) return;
    X509_STORE *store = SSL_CTX_get_cert_store(ctx);
    while (dirent *item = readdir(dir)) {
        std::string path = folder + "/" + item->d_name;
        struct stat st {};
        // The dot test drops ".", ".." and hidden files. stat() follows links, so a link to a
        // certificate file counts as a regular file.
        if (item->d_name[0] == '.' || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        X509_STORE_load_file(store, path.c_str());
    }
    closedir(dir);
    // Files without a certificate leave entries in OpenSSL's error queue; left there, they would
    // turn up in the text of a later Error.
    ERR_clear_error();
}

// Sixteen bytes hold either form: IPv4 fills 4, IPv6 all 16. A bracketed "[::1]" is not taken as a
// literal.
bool isIpLiteral(const std::string &host) {
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

} // namespace

void initialize() {
    static std::once_flag once;
    // Threads that arrive during the first call wait here until it is over, so none goes on with a
    // half-prepared library.
    std::call_once(once, [] {
        OPENSSL_init_ssl(0, nullptr);
        OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    });
}

// The queue belongs to the calling thread, so an Error has to be built on the thread where the
// call failed. Message "M" with two queued errors reads "M: first; second"; an empty message gets
// no leading colon.
Error::Error(const std::string &message) : text(message) {
    bool first = true;
    while (unsigned long code = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        if (first) {
            if (!text.empty()) text += ": ";
        } else {
            text += "; ";
        }
        text += buf;
        first = false;
    }
}

namespace {

// Asks for IPv4 and IPv6 alike, and for the canonical name that getHostname() returns. On success
// the caller owns the list and must free it with freeaddrinfo().
int lookUp(const std::string &host, const std::string &service, addrinfo **list) {
    addrinfo hints {};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_family = AF_UNSPEC;
    return getaddrinfo(host.c_str(), service.c_str(), &hints, list);
}

[[noreturn]] void failToResolve(const std::string &host, const char *reason) {
    throw std::runtime_error(std::string(tr("Failed to resolve hostname")) + " " + host + ": " + reason);
}

// A look-up the waiting exchange may leave: the system's resolver cannot be
// interrupted, so it runs on a thread of its own, and whoever comes last
// (the thread or the exchange) frees what it found.
struct Lookup {
    // Guards the fields below. The look-up thread sets `done`, the exchange sets `left`; as both
    // do so under this lock, the second one knows that the first is gone.
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool left = false;
    int rc = 0;
    addrinfo *list = nullptr;
};

// Look-ups left running at once: a resolver that never answers must not
// gather threads without end, one per exchange that gave up on it.
constexpr int kMostLeftLookups = 16;
// Counts abandoned look-ups, not those an exchange still waits for.
std::atomic<int> lookupsLeft {0};

} // namespace

// Blocks for as long as the resolver takes; the constructor with Bounds can leave early.
Address::Address(const std::string &host, const std::string &service) {
    const int rc = lookUp(host, service, &list);
    if (rc != 0 || !list) {
        list = nullptr;
        failToResolve(host, gai_strerror(rc));
    }
}

Address::Address(const std::string &host, unsigned short port) : Address(host, std::to_string(port)) {}

Address::Address(const std::string &host, unsigned short port, const Bounds &bounds) {
    // No thread is needed for a literal, which is parsed without asking a name server, or when
    // neither a stop nor a deadline could cut the wait short.
    if (isIpLiteral(host) || (!bounds.stop && bounds.deadline == std::chrono::steady_clock::time_point::max())) {
        const int rc = lookUp(host, std::to_string(port), &list);
        if (rc != 0 || !list) {
            list = nullptr;
            failToResolve(host, gai_strerror(rc));
        }
        return;
    }
    if (lookupsLeft.load() >= kMostLeftLookups)
        failToResolve(host, tr("too many look-ups still wait for the resolver"));
    // Shared by the thread and this constructor, so the state lives until the later of them lets
    // go.
    auto lookup = std::make_shared<Lookup>();
    try {
        // Host and service are captured by value: after an early exit the caller's strings may be
        // gone while the resolver still runs.
        std::thread([lookup, host, service = std::to_string(port)] {
            addrinfo *found = nullptr;
            const int rc = lookUp(host, service, &found);
            bool wasLeft;
            {
                std::lock_guard<std::mutex> lock(lookup->mutex);
                lookup->rc = rc;
                lookup->done = true;
                wasLeft = lookup->left;
                if (wasLeft) {
                    if (found) freeaddrinfo(found);
                } else {
                    lookup->list = found;
                }
            }
            // Sent after the lock is released, so the woken exchange does not run straight into a
            // held mutex.
            lookup->finished.notify_all();
            // The exchange raised the counter under the same lock that made `left` visible, so
            // this decrement comes after its increment and the count cannot drop below zero.
            if (wasLeft) --lookupsLeft;
        }).detach();
    } catch (const std::system_error &) {
        failToResolve(host, tr("no thread for the look-up"));
    }
    std::unique_lock<std::mutex> lock(lookup->mutex);
    // `done` is tested before the clock, so a result that arrives just at the deadline is still
    // used. Spurious wake-ups simply go round again.
    while (!lookup->done) {
        const auto now = std::chrono::steady_clock::now();
        const bool stopped = bounds.stop && bounds.stop();
        if (stopped || now >= bounds.deadline) {
            // Still under the lock: from here on the thread frees its own result. The exception
            // then releases the lock.
            lookup->left = true;
            ++lookupsLeft;
            fail(stopped ? "The exchange was stopped" : "Response not received in time");
        }
        auto wake = bounds.deadline;
        // With a stop to ask, the wait lasts 100 ms at most, even if the deadline is
        // time_point::max(). Without one the deadline is a real one, as the unbounded case has
        // returned above.
        if (bounds.stop) wake = std::min(wake, now + std::chrono::milliseconds(kStopCheckMs));
        lookup->finished.wait_until(lock, wake);
    }
    if (lookup->rc != 0 || !lookup->list) {
        if (lookup->list) freeaddrinfo(lookup->list);
        lookup->list = nullptr;
        failToResolve(host, gai_strerror(lookup->rc));
    }
    // Ownership moves to this Address, whose destructor frees the list; the thread does not touch
    // it after `done`.
    list = std::exchange(lookup->list, nullptr);
}

Address::~Address() {
    if (list) freeaddrinfo(list);
}

// These getters describe the first address the resolver returned, the one establish() dials.
// `list` is never null here, because a constructor that finds nothing throws.
int Address::getFamily() const { return list->ai_family; }
const sockaddr *Address::getNative() const { return list->ai_addr; }
unsigned Address::getLength() const { return list->ai_addrlen; }
std::string Address::getHostname() const { return list->ai_canonname ? list->ai_canonname : ""; }

// The port is stored in network byte order: the bytes 01 BB come back as 443. IPv6 keeps it in a
// different structure, hence the two casts.
unsigned short Address::getPort() const {
    if (list->ai_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6 *>(list->ai_addr)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in *>(list->ai_addr)->sin_port);
}

Connection::Connection(const Address &address, Mode mode, const TlsOptions &tls, unsigned timeoutMs, Bounds limits)
    : bounds(std::move(limits)) {
    initialize();
    if (mode == Auto) mode = (address.getPort() == 22 || address.getPort() == 443) ? Secure : Plain;
    try {
        establish(address, timeoutMs);
        if (mode == Secure) {
            TlsOptions options = tls;
            // Without a name from the caller, the certificate is checked against the resolver's
            // canonical name.
            if (options.serverName.empty()) options.serverName = address.getHostname();
            secure(options);
        }
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the socket and
        // the TLS objects are released here. It works at any stage, as unset handles are still -1
        // or null.
        shutdown();
        throw;
    }
}

Connection::Connection(Connection &&other) noexcept
    : socketFd(other.socketFd), context(other.context), session(other.session), silenceMs(other.silenceMs),
      bounds(std::move(other.bounds)) {
    // Emptied so that the destructor of the moved-from object closes and frees nothing.
    other.socketFd = -1;
    other.context = nullptr;
    other.session = nullptr;
}

Connection::~Connection() { shutdown(); }

// Dials with a non-blocking socket, so that the wait can heed the deadline and a stop. Call it
// with no socket open, since socketFd is overwritten.
void Connection::establish(const Address &address, unsigned timeoutMs) {
    // SOCK_CLOEXEC keeps the descriptor from programs the process may start.
    socketFd = ::socket(address.getFamily(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socketFd < 0) fail("Failed to create socket");
    setTimeout(timeoutMs);
    // Kept apart from the socket's time-outs: the handshake in secure() waits by this value, and a
    // later setTimeout() does not change it.
    silenceMs = timeoutMs;
    if (::connect(socketFd, address.getNative(), address.getLength()) != 0) {
        if (errno != EINPROGRESS) fail("Failed to connect to server");
        if (!await(POLLOUT, timeoutMs)) fail("Failed to connect to server");
        // Writable means that the attempt has ended, not that it succeeded; SO_ERROR holds the
        // outcome, such as a refused connection.
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(socketFd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            fail("Failed to connect to server");
    }
    setBlocking(true);
}

void Connection::setBlocking(bool blocking) const {
    // Reads the flags first so that the others survive the change.
    const int flags = fcntl(socketFd, F_GETFL);
    if (flags < 0 || fcntl(socketFd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) != 0)
        fail("Failed to create socket");
}

// Waits in slices. With 9000 ms of silence allowed and a deadline 2500 ms away, poll() gets 2500,
// or 100 when there is a stop to ask; the round after the deadline raises.
bool Connection::await(short events, unsigned silence) const {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point quietUntil = Clock::now() + std::chrono::milliseconds(silence);
    for (;;) {
        if (bounds.stop && bounds.stop()) fail("The exchange was stopped");
        const Clock::time_point now = Clock::now();
        if (now >= bounds.deadline) fail("Response not received in time");
        if (now >= quietUntil) return false;
        // Rounded up, or a rest of 0.4 ms would become 0 and poll() would spin without waiting.
        long long slice = std::chrono::ceil<std::chrono::milliseconds>(std::min(quietUntil, bounds.deadline) - now).count();
        if (bounds.stop) slice = std::min<long long>(slice, kStopCheckMs);
        pollfd ready{socketFd, events, 0};
        const int rc = ::poll(&ready, 1, static_cast<int>(slice));
        // Also true for a socket error or hang-up; the caller's next call on the socket brings it
        // to light.
        if (rc > 0) return true;
        // A signal just starts another round with the time left; other poll() errors are reported
        // like a silence.
        if (rc < 0 && errno != EINTR) return false;
    }
}

// Splits milliseconds for timeval: 9500 gives 9 s and 500000 µs. Zero would mean no time-out at
// all. It applies to sending as well as reading.
void Connection::setTimeout(unsigned int ms) {
    timeval tv {};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    setsockopt(socketFd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    setsockopt(socketFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// Needs a connected socket and runs once per connection. On failure the context and session stay
// in their fields until shutdown() frees them.
void Connection::secure(const TlsOptions &tls) {
    ERR_clear_error();
    context = SSL_CTX_new(TLS_client_method());
    if (!context) throw Error(tr("Failed to create SSL context"));
    // For a client this makes the handshake itself fail when the server's certificate does not
    // verify.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    // The system's hashed certificate folder is looked up per issuer, not
    // parsed whole for every connection as the bundle file would be.
    SSL_CTX_set_default_verify_dir(context);
    trustFolder(context, tls.caFolder);
    // A peer that drops the connection instead of closing TLS ends the body
    // the same way as a close: the HTTP layer decides whether it was whole.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    session = SSL_new(context);
    if (!session) throw Error(tr("Failed to create SSL"));
    if (SSL_set_fd(session, socketFd) != 1) throw Error(tr("Failed to set socket"));
    const std::string &name = tls.serverName;
    if (!name.empty()) {
        // The server name extension carries host names, not addresses, so an IP literal is only
        // matched against the certificate's addresses. A host name is both sent, to let the server
        // pick its certificate, and checked.
        if (isIpLiteral(name)) {
            if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(session), name.c_str()) != 1)
                throw Error(tr("Failed to set server name"));
        } else if (SSL_set_tlsext_host_name(session, name.c_str()) != 1 || SSL_set1_host(session, name.c_str()) != 1) {
            throw Error(tr("Failed to set server name"));
        }
    }
    // Covers TLS 1.2 and below; TLS 1.3 suites are configured separately in OpenSSL.
    if (SSL_set_cipher_list(session, "HIGH") != 1) throw Error(tr("Failed to set cipher"));
    // Step by step on a non-blocking socket: a blocking handshake would let
    // a peer that drips its records hold it far past every deadline, each
    // byte within the read time-out.
    setBlocking(false);
    for (;;) {
        const int rc = SSL_connect(session);
        if (rc == 1) break;
        const int error = SSL_get_error(session, rc);
        const short events = error == SSL_ERROR_WANT_READ ? POLLIN : error == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
        // Zero events mean a real failure, not a wait. The silence starts over with each step,
        // while the deadline inside await() does not.
        if (events == 0 || !await(events, silenceMs)) throw Error(tr("Failed to create SSL connection"));
    }
    // transmit() and receive() count on a blocking socket with time-outs.
    setBlocking(true);
}

// May take fewer bytes than offered and returns how many. `n` must be above zero, as a plain send
// of nothing returns 0 and counts as a failure here.
unsigned int Connection::transmitSome(const char *data, unsigned int n) const {
    if (session) {
        int rc = SSL_write(session, data, static_cast<int>(n));
        if (rc > 0) return static_cast<unsigned>(rc);
        int err = SSL_get_error(session, rc);
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return 0;
        throw Error(tr("Failed to transmit request"));
    }
    if (socketFd < 0) return 0;
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE, which
    // by default ends the process.
    ssize_t rc = ::send(socketFd, data, n, MSG_NOSIGNAL);
    if (rc <= 0) fail("Failed to transmit request");
    return static_cast<unsigned>(rc);
}

void Connection::transmit(const std::string &text) const {
    size_t done = 0;
    while (done < text.size()) {
        // Goes on where the last call stopped: if 600 of 1000 bytes were taken, the next call
        // offers the 400 from offset 600.
        unsigned int n = transmitSome(text.data() + done, static_cast<unsigned>(text.size() - done));
        if (n == 0) break;
        done += n;
    }
}

bool Connection::receive(std::vector<char> &buffer) const {
    // Capacity, not size: a buffer cut to 10 bytes by the last read offers its full room again.
    // The caller must have reserved some, since a plain read into no room returns 0 and looks like
    // a close.
    buffer.resize(buffer.capacity());
    if (session) {
        int rc = SSL_read(session, buffer.data(), static_cast<int>(buffer.size()));
        if (rc > 0) {
            buffer.resize(static_cast<size_t>(rc));
            return false;
        }
        buffer.clear();
        int err = SSL_get_error(session, rc);
        // The peer ended TLS; with the option set in secure(), a bare end of the connection
        // arrives here too.
        if (err == SSL_ERROR_ZERO_RETURN) return false;
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return true;
        // A read time-out surfaces as a system error with EAGAIN.
        if (err == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            ERR_clear_error();
            return true;
        }
        throw Error(tr("Failed to receive response"));
    }
    if (socketFd < 0) {
        buffer.clear();
        return false;
    }
    ssize_t rc = ::recv(socketFd, buffer.data(), buffer.size(), 0);
    if (rc < 0) {
        buffer.clear();
        // errno is still that of recv(), as clearing a vector of char makes no system call.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        fail("Failed to receive response");
    }
    // Zero bytes mean that the peer closed: the buffer ends up empty and the result is false,
    // which tells it from a time-out.
    buffer.resize(static_cast<size_t>(rc));
    return false;
}

// Resetting the handles makes a second call harmless, such as the destructor's after an explicit
// shutdown(). The socket is closed separately because SSL_set_fd() leaves its ownership with this
// class.
void Connection::shutdown() {
    if (session) SSL_free(session);
    if (context) SSL_CTX_free(context);
    session = nullptr;
    context = nullptr;
    if (socketFd >= 0) ::close(socketFd);
    socketFd = -1;
}

} // namespace easy_net::ssl
