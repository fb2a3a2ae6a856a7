// One request to the VPN service's configuration socket: a command code,
// the user it is sent for and a JSON argument, sent as the system's command
// frame (int32 code, int32 payload length, compact JSON payload).
#pragma once

#include "vrtcore_export.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

class VRTCORE_API CfgCommand {
public:
    CfgCommand(int type, const std::string &user, const nlohmann::json &data);

    // {"type", "user", "data"}.
    nlohmann::json toJson() const;
    // The frame: code and payload length little-endian, then the JSON with
    // no white space and its members in key order. Throws the JSON
    // library's type error for text that is not valid UTF-8.
    std::vector<uint8_t> toMessage() const;

    int type;
    std::string user;
    nlohmann::json data;
};
