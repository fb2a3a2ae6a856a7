// The targets of the core library: the system log, a shared log file and
// the VPN service's log server.
#pragma once

#include "log/log.h"

#include <memory>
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
// and threads append whole lines in turn.
class VRTCORE_API File final : public Target {
public:
    explicit File(const std::string &path);
    std::string id() const override;
    void write(int priority, const std::string &text, const std::string &header) override;

    int mode;
    std::string path;
};

// Sends each record to the log server at the settings' log socket.
class VRTCORE_API Daemon final : public Target {
public:
    Daemon();
    std::string id() const override;
    void write(int priority, const std::string &text, const std::string &header) override;

    std::shared_ptr<UnixSocket> socket;
};

} // namespace vrt::log::targets
