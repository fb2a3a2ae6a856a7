// A PC/SC stack for smart-card tests: pcscd in the foreground with the
// virtual reader driver of vsmartcard (vpcd) and one emulated card (vicc)
// plugged into it. pcscd's socket lives under /run/pcscd and vpcd listens on
// a fixed TCP port, so run it as root inside runIsolated with a tmpfs over
// /run: the launcher brings up the new network namespace's loopback itself.
#pragma once

#include "test_util.h"

#include <memory>
#include <string>

namespace vrt::test {

// Empty when pcscd, the vpcd driver and vicc with its Python modules are
// installed; otherwise what is missing, for a test's skip message.
std::string pcscdMissing();

class PcscdWithVirtualCard {
public:
    // The reader name pcscd gives vpcd's first slot.
    static constexpr const char *kReaderName = "Virtual PCD 00 00";
    // `workDir` takes the logs and the Python shim; `cardType` is vicc's -t
    // (iso7816, cryptoflex, ...). Waits up to `seconds` for the daemon.
    explicit PcscdWithVirtualCard(const std::string &workDir, const std::string &cardType = "iso7816", int seconds = 20);
    ~PcscdWithVirtualCard();
    PcscdWithVirtualCard(const PcscdWithVirtualCard &) = delete;
    PcscdWithVirtualCard &operator=(const PcscdWithVirtualCard &) = delete;

    // The daemon answers on its socket and vicc is running; the card shows
    // up in the reader a moment later (vpcd polls), so wait for it with
    // SCardGetStatusChange.
    bool started() const { return started_; }
    std::string daemonLog() const;
    std::string cardLog() const;

private:
    std::unique_ptr<BackgroundProcess> pcscd_;
    std::unique_ptr<BackgroundProcess> vicc_;
    std::string workDir_;
    bool started_ = false;
};

// pcscd with vpcd's readers on loopback ports of their own and no card in
// them: card models of the tests (vcard.h) connect to port(slot) and speak
// vpcd's framing themselves. Run it as root inside runIsolated with a tmpfs
// over /run, like PcscdWithVirtualCard.
class PcscdWithVpcd {
public:
    // `workDir` takes the log and the reader configuration. Waits up to
    // `seconds` for the daemon.
    explicit PcscdWithVpcd(const std::string &workDir, int seconds = 20);
    ~PcscdWithVpcd();
    PcscdWithVpcd(const PcscdWithVpcd &) = delete;
    PcscdWithVpcd &operator=(const PcscdWithVpcd &) = delete;

    bool started() const { return started_; }
    // The loopback port of a reader slot, and the reader name pcscd gives it.
    int port(int slot = 0) const { return port_ + slot; }
    static std::string readerName(int slot = 0);
    std::string daemonLog() const;

private:
    std::unique_ptr<BackgroundProcess> pcscd_;
    std::string workDir_;
    int port_ = 0;
    bool started_ = false;
};

} // namespace vrt::test
