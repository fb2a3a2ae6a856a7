/*
 * Turns a command code, a user and a JSON argument into one byte frame: eight header bytes, then
 * the JSON text.
 */
#include "config/cfg_command.h"

#include <algorithm>

namespace {

void putLe32(std::vector<uint8_t> &out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace

CfgCommand::CfgCommand(int type, const std::string &user, const nlohmann::json &data)
    : type(type), user(user), data(data)
{
}

nlohmann::json CfgCommand::toJson() const
{
    return nlohmann::json{{"type", type}, {"user", user}, {"data", data}};
}

std::vector<uint8_t> CfgCommand::toMessage() const
{
    const std::string payload = toJson().dump();
    std::vector<uint8_t> out(8 + payload.size());
    putLe32(out, 0, static_cast<uint32_t>(type));
    std::copy(payload.begin(), payload.end(), out.begin() + 8);
    // The length leaves out the 8 header bytes: a payload of 300 bytes gives 2C 01 00 00.
    putLe32(out, 4, static_cast<uint32_t>(out.size() - 8));
    return out;
}
