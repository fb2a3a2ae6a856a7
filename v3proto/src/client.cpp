/*
 * Hides the choice between two implementations of the client, the real engine and a scripted
 * double, and hands each call on to the one picked at construction. The constructors differ only
 * in what they pass to makeImpl, which uses a null data monitor or server id 0 for what the caller
 * left out. The shared log is attached before the implementation exists and detached after it is
 * gone, so the implementation can log for its whole life.
 */
#include "client.h"

#include "client_impl.h"
#include "client_impl_fake.h"
#include "log_impl.h"
#include "v3_assert.h"

namespace V3Proto {

namespace {

// The instance a client makes when it comes first: file and standard error
// lines carry time and process id, system-log lines the process id only.
void clientLogFlags(Log &log)
{
    log.m_sinkParams = Log::Params{true, true};
    log.m_stderrParams = Log::Params{true, true};
    log.m_syslogParams = Log::Params{false, true};
}

// The double takes no server id, so vpnServerId has no effect when `fake` is set.
ClientImplBase *makeImpl(bool fake, ICredProvider &credProvider, IStatusMonitor &statusMonitor,
                         IDataMonitor *dataMonitor, int vpnServerId = 0)
{
    attachLog("v3proto.txt", clientLogFlags);
    if (fake)
        return new ClientImplFake(credProvider, statusMonitor, dataMonitor);
    return new ClientImpl(credProvider, statusMonitor, dataMonitor, vpnServerId);
}

} // namespace

Client::Client(bool fake, ICredProvider &credProvider, IStatusMonitor &statusMonitor)
    : m_impl(makeImpl(fake, credProvider, statusMonitor, nullptr))
{
}

Client::Client(bool fake, ICredProvider &credProvider, IStatusMonitor &statusMonitor, int vpnServerId)
    : m_impl(makeImpl(fake, credProvider, statusMonitor, nullptr, vpnServerId))
{
}

Client::Client(bool fake, ICredProvider &credProvider, IStatusMonitor &statusMonitor, IDataMonitor *dataMonitor)
    : m_impl(makeImpl(fake, credProvider, statusMonitor, dataMonitor))
{
}

Client::~Client()
{
    // Deleted before detachLog: the double's destructor may wait for a script that still writes to
    // the log.
    delete m_impl;
    detachLog();
}

void Client::connect(const ConnectionParams &params, ClientId clientId, const std::string &userCert,
                     const std::string &rootCerts, const std::string &crls, int inactivityTimeout,
                     int reconnectCount, int reconnectDelay, bool persistentReconnect, bool ignoreTrustedBoot)
{
    m_impl->connect(params, clientId, userCert, rootCerts, crls, inactivityTimeout, reconnectCount, reconnectDelay,
                    persistentReconnect, ignoreTrustedBoot);
}

void Client::disconnect() { m_impl->disconnect(); }

Status Client::getStatus() const { return m_impl->getStatus(); }

const SessionStat &Client::getSessionStat() const { return m_impl->getSessionStat(); }

bool Client::sendData(const char *data, size_t len) { return m_impl->sendData(data, len); }

void Client::setNetworkFlag(bool available) { m_impl->setNetworkAvailable(available); }

} // namespace V3Proto
