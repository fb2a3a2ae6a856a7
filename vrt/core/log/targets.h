// The targets of the core library: the system log, a shared log file and
// the VPN service's log server.
#pragma once

#include "log/log.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class UnixSocket;

namespace vrt::log::targets {

// The VPN service's log server, where every Daemon target sends.
inline constexpr char kDaemonSocket[] = "/tmp/vrtlogm.soc";

class VRTCORE_API System final : public Target {
public:
    std::string id() const override;
    void write(int priority, const std::string &text, const std::string &header) override;
};

// Opens, locks, appends and closes per record, so that several processes
// and threads append whole lines in turn. A file that reached `maxBytes`
// becomes "<path>.1" (the older one goes) and a new one starts.
class VRTCORE_API File final : public Target {
public:
    explicit File(const std::string &path);
    std::string id() const override;
    void write(int priority, const std::string &text, const std::string &header) override;

    int mode;
    std::string path;
    size_t maxBytes;
};

// Sends each record to the log server at the settings' log socket, never
// waiting: a server that does not read (or a process that took its name
// and never reads) costs a program nothing but the records, which are
// counted and reported in one record when the server takes records again.
class VRTCORE_API Daemon final : public Target {
public:
    Daemon();
    std::string id() const override;
    void write(int priority, const std::string &text, const std::string &header) override;
    // The records dropped so far and not yet reported.
    unsigned long dropped() const;

    std::shared_ptr<UnixSocket> socket;

private:
    // One record's five datagrams: false when the first found no room.
    bool send(int32_t priority, const std::string &text, const std::string &header);

    mutable std::mutex mutex;
    unsigned long droppedRecords = 0;
};

} // namespace vrt::log::targets
