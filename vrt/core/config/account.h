// The records of the account configuration: one connection (an access
// server with its ports, transport and proxy), the user part of an account
// with its masked secrets, and the account that joins them.
#pragma once

#include "config/session_params.h"
#include "secrets/sec_container.h"
#include "vrtcore_export.h"

#include <cstdint>
#include <string>
#include <vector>

struct _proxy_params {
    std::string proxyIp;
    uint16_t proxyPort = 0;
    std::string proxyAuth = "noauth";
    std::string proxyLogin;
    // Kept as plain text in the file, as every stored configuration has it.
    std::string proxyPassword;
};

struct VRTCORE_API ConnectionConfigStruct : _session_params, _proxy_params {
    ConnectionConfigStruct() = default;
    // The fixed address field is copied as strncpy does: up to its first
    // zero byte, the rest zero-filled.
    ConnectionConfigStruct(const ConnectionConfigStruct &other);
    ConnectionConfigStruct &operator=(const ConnectionConfigStruct &other);

    // Upper-cases `text` in place; `tcp` becomes true for "TCP" and
    // "3.7 TCP", false for anything else. Returns the new `tcp`.
    bool setConnTypeFromStr(std::string &text);

    std::string serverAddressText; // the whole SERVER_ADDRESS text
    std::string name;
    uint16_t tcpPort = 443;
    uint16_t udpPort = 4433;
    std::string note;
    bool tcp = false; // false: UDP
};

struct VRTCORE_API UserConfigStruct {
    std::string user;
    std::string cert;      // hexadecimal certificate slot index
    std::string userLogin;
    VrtPasswd password;    // USER_PASSWORD and KEY_PASSWORD
    VrtPasswd pin;         // KEY_PIN
    std::string loginCert; // memory only
    std::string keyMeta;
    int authType = 0;      // 0 certificate and key, 1 login and password
};

struct VRTCORE_API _Account : UserConfigStruct {
    // Bits of presenceMask (the field holds a value to store) and clearMask
    // (the field is left out of the stored account).
    enum Bit : uint32_t {
        ServerAddress = 0x1,
        ServerPort = 0x2,
        LocalAddress = 0x4,
        LocalPort = 0x8,
        Mtu = 0x10,
        LogTraffic = 0x20,
        ConnectTryCount = 0x40,
        ConnectTryInterval = 0x80,
        ReconnectOnLoss = 0x100,
        DisconnectOnTimeout = 0x200,
        DisableUnprotected = 0x400,
        Cert = 0x800,
        User = 0x1000,
        ProxyIp = 0x2000,
        ProxyPort = 0x4000,
        ProxyAuth = 0x8000,
        ProxyLogin = 0x10000,
        ProxyPassword = 0x20000,
        RasVersion = 0x40000,
        AuthType = 0x80000,
        UserLogin = 0x100000,
        UserPassword = 0x200000,
        LoginCert = 0x400000,
        KeyMeta = 0x800000,
        ConnectionType = 0x2000000,
        KeyPassword = 0x4000000,
        KeyPin = 0x8000000,
    };

    _Account() = default;
    explicit _Account(const std::string &accountName) : name(accountName) {}

    // Present and not cleared: the field is stored.
    bool has(uint32_t bit) const { return (presenceMask & bit) && !(clearMask & bit); }

    std::vector<ConnectionConfigStruct> connections;
    ConnectionConfigStruct params;
    std::string name;
    uint32_t presenceMask = 0;
    uint32_t clearMask = 0;
};
