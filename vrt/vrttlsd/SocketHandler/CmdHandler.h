// The TLS service's command-socket handler: the link between the service and
// the GUI of the user who is logged in. Only what the runtime's helpers ask of
// it is declared here; the daemon defines it, and tests link a double.
#pragma once

#include <string>
#include <utility>

class CmdHandler {
public:
    // The process-wide handler, made on first use.
    static CmdHandler &instance();

    // The name of the user whose GUI is online; empty while none is.
    std::string getFrontendUserName();

    // Asks the GUI for the upstream proxy's credentials and blocks the calling
    // thread until it answers or the wait times out. `first`: the user chose
    // to remember them; `second`: the JSON text with "auth_login",
    // "auth_domain" and "auth_password" (empty on time-out). The answer counts
    // only when the kernel names the GUI user's process as its sender
    // (SCM_CREDENTIALS): it carries a password the service will use.
    std::pair<bool, std::string> getProxyCredentials();

    CmdHandler(const CmdHandler &) = delete;
    CmdHandler &operator=(const CmdHandler &) = delete;

private:
    CmdHandler();
    ~CmdHandler();
};
