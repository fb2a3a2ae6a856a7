/*
 * Plays a scripted connection on a thread of its own: connect starts threadEntryPoint, which walks
 * through the stages, calls the monitors and asks the provider for credentials on the way. gThread
 * and gOwner, guarded by gThreadLock, tell whether a script runs and for which client. Whoever
 * clears the handle decides the thread's end: disconnect and the destructor take it to join, while
 * a script that finishes on its own detaches itself through endByItself. The thread is thus never
 * both joined and detached.
 */
#include "client_impl_fake.h"

#include "log_impl.h"
#include "v3_assert.h"

#include <hlcrypt/hlc_instance.h>

#include <mutex>
#include <thread>

namespace V3Proto {

namespace {

// The one fake thread of the process, and the client that runs it; guarded,
// since the script clears the handle from its own thread.
std::mutex gThreadLock;
// Zero means that no script is running.
pthread_t gThread = 0;
ClientImplFake *gOwner = nullptr;

// An ICMP echo request from 172.17.9.235 to 172.17.6.45.
const unsigned char fakePacket[32] = {0x45, 0x00, 0x00, 0x20, 0x00, 0x00, 0x40, 0x00, 0x40, 0x01, 0xD2,
                                      0xA2, 0xAC, 0x11, 0x09, 0xEB, 0xAC, 0x11, 0x06, 0x2D, 0x08, 0x00,
                                      0xE2, 0xE3, 0x13, 0x17, 0x00, 0x01, 0x00, 0x01, 0x02, 0x03};

void *threadMain(void *arg)
{
    static_cast<ClientImplFake *>(arg)->threadEntryPoint();
    return nullptr;
}

// clear() only resets the length and may leave the characters in the buffer, so they are
// overwritten first, while size() still tells how many there are.
void wipe(std::string &s)
{
    if (!s.empty())
        hlc_memreset_s(&s[0], static_cast<int64_t>(s.size()));
    s.clear();
}

} // namespace

ClientImplFake::ClientImplFake(ICredProvider &credProvider, IStatusMonitor &statusMonitor,
                               IDataMonitor *dataMonitor, std::chrono::milliseconds wait)
    : m_credProvider(credProvider), m_statusMonitor(statusMonitor), m_dataMonitor(dataMonitor), m_wait(wait)
{
}

ClientImplFake::~ClientImplFake()
{
    // A script still running would call into a freed object.
    pthread_t running = 0;
    {
        std::lock_guard<std::mutex> g(gThreadLock);
        // A script that belongs to another client is left alone.
        if (gOwner == this && gThread != 0) {
            running = gThread;
            gThread = 0;
            gOwner = nullptr;
        }
    }
    // Joined without the lock, because the script takes the same lock in endByItself and could
    // otherwise never finish.
    if (running) {
        m_stop = true;
        pthread_join(running, nullptr);
    }
}

void ClientImplFake::connect(const ConnectionParams &params, ClientId clientId, const std::string &,
                             const std::string &, const std::string &, int, int, int, bool, bool)
{
    // Held until gThread and gOwner are stored, so even a script that ends at once finds its own
    // handle in endByItself.
    std::lock_guard<std::mutex> g(gThreadLock);
    V3_ASSERT_MSG(gThread == 0, "a fake connection is already running");
    m_firstSelector = params.localPort;
    m_secondSelector = params.serverPort;
    // The flag is still set from an earlier script that was stopped.
    m_stop = false;
    Log::inf("ClientImplFake::connect(%s, %s)", params.serverAddress.c_str(), clientId.c_str());
    m_clientId = clientId;
    pthread_t thread;
    int result = pthread_create(&thread, nullptr, threadMain, this);
    V3_ASSERT_MSG(result == 0, "could not start the fake connection");
    gThread = thread;
    gOwner = this;
}

// Returns only when the script's thread has ended. Must not be called from a monitor callback,
// since those run on that very thread, which cannot join itself.
void ClientImplFake::disconnect()
{
    pthread_t running;
    {
        std::lock_guard<std::mutex> g(gThreadLock);
        V3_ASSERT_MSG(gThread != 0, "no fake connection is running");
        // The script looks at this flag only in its packet loop: a disconnect during the earlier
        // stages waits for them to play out, onConnected included.
        m_stop = true;
        Log::inf("ClientImplFake::disconnect");
        running = gThread;
        gThread = 0;
        gOwner = nullptr;
    }
    pthread_join(running, nullptr);
}

const SessionStat &ClientImplFake::getSessionStat() const
{
    Log::inf("ClientImplFake::getSessionStat");
    return m_stat;
}

void ClientImplFake::pause() const { std::this_thread::sleep_for(m_wait); }

void ClientImplFake::endByItself()
{
    std::lock_guard<std::mutex> g(gThreadLock);
    // The handle may already be taken by a disconnect, or belong to a newer script; only the
    // thread it names may detach it.
    if (gOwner == this && gThread == pthread_self()) {
        pthread_detach(gThread);
        gThread = 0;
        gOwner = nullptr;
    }
}

IpConfig ClientImplFake::fixedConfig()
{
    IpConfig c;
    c.clientAddress = "192.168.0.1";
    c.serverAddress = "192.168.0.253";
    c.dnsServers = {"192.168.0.100", "192.168.0.101"};
    Route tunnel;
    tunnel.address = "10.0.0.1";
    tunnel.prefix = 8;
    c.tunnelNets = {tunnel};
    Route trust;
    trust.address = "11.0.0.2";
    trust.prefix = 8;
    c.trustNets = {trust};
    c.onlyProtectNet = false;
    return c;
}

void ClientImplFake::notifyOnConnected() { m_statusMonitor.onConnected(fixedConfig()); }

void ClientImplFake::threadEntryPoint()
{
    m_statusMonitor.onConnecting(InitialConnecting);
    pause();
    if (m_firstSelector == 1) {
        // The handle is cleared before the last report, here and at the other early ends, so the
        // monitor can already start a new connection from that callback.
        endByItself();
        m_statusMonitor.onDisconnected(ServerNotResponding);
        return;
    }
    m_statusMonitor.onConnecting(SearchingServer);
    pause();
    m_statusMonitor.onConnecting(Authenticating);

    Credentials credentials;
    bool got = m_credProvider.getValue(m_clientId, &credentials);
    // The script needs to know only whether credentials came, so they are wiped at once, on
    // success and on failure.
    wipe(credentials.keyContainer);
    wipe(credentials.password);
    if (!got) {
        Log::err("Could not get credentials, canceling");
        endByItself();
        m_statusMonitor.onDisconnected(LoginFail);
        return;
    }
    if (m_firstSelector == 2) {
        endByItself();
        m_statusMonitor.onDisconnected(LoginFail);
        return;
    }
    Log::inf("Got auth credentials for client '%s'", m_clientId.c_str());
    pause();
    // Reached only when the login passes; both LoginFail exits leave before it, without calling
    // erase.
    m_credProvider.erase();
    m_statusMonitor.onConnecting(VerifyingServer);
    pause();
    m_statusMonitor.onConnecting(ConfiguringNetwork);
    pause();
    notifyOnConnected();

    if (m_secondSelector == 1) {
        pause();
        endByItself();
        m_statusMonitor.onDisconnected(DisconnectedByServer);
        return;
    }
    // The flag is tested before the pause, so one more packet can still arrive after a stop.
    while (!m_stop) {
        pause();
        if (m_dataMonitor)
            m_dataMonitor->onData(reinterpret_cast<const char *>(fakePacket), sizeof fakePacket);
    }
    // m_stop is set by those who take the handle to join, so there is nothing left to detach here.
    // onIdle is reported before their join returns.
    endByItself();
    m_statusMonitor.onIdle();
}

} // namespace V3Proto
