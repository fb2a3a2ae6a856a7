// The user's CRL distribution points and the CRL update: the VPN service
// keeps the points and downloads the lists; these commands only turn the
// bag into its configuration commands.
#include "config/cfg_command.h"
#include "hui/codes.h"
#include "hui/frames.h"
#include "hui/hui.h"
#include "log/log.h"
#include "hui/result_codes.h"

#include <hlcrypt/hlc_instance.h>

#include <nlohmann/json.hpp>

#include <exception>
#include <iterator>
#include <mutex>
#include <set>

using nlohmann::json;

namespace UserInterface {

namespace {

constexpr int kUpdateFailed = -14;
constexpr int kSendFailed = -1080;
constexpr int kNotAnswered = -1022;

} // namespace

int HUI::putConfigCommand(int type, const json &data, const std::string &user, bool secret)
{
    // A secret goes only to root's socket on the service's name, never to a
    // process that took the name while the service was down.
    if (secret && !configClient->peerHeldByRoot()) {
        vrt::log::warning("The configuration service's socket is not root's: command %d is not sent") % type;
        return kSendFailed;
    }
    {
        std::unique_lock<std::mutex> lock(configTurnMutex);
        while (configTurnTaken) {
            if (waitsStopped || RequestGiveUp::current())
                return kNotAnswered;
            configTurnFree.wait_for(lock, CmdIssuer::kPollInterval);
        }
        configTurnTaken = true;
    }
    struct Turn {
        HUI &hui;
        ~Turn()
        {
            {
                std::lock_guard<std::mutex> lock(hui.configTurnMutex);
                hui.configTurnTaken = false;
            }
            hui.configTurnFree.notify_one();
        }
    } turn{*this};
    auto frame = CfgCommand(type, user.empty() ? username : user, data).toMessage();
    Message message(type, frame.data() + Message::kHeaderSize, frame.size() - Message::kHeaderSize);
    // The service tells a success in a notice before the finishing reply
    // that carries the result: the command waits for the finishing reply.
    const int result = configClient->Put(message, kCommandWait, {REPLY_FINISH_TYPE});
    if (secret) {
        hlc_memreset_s(const_cast<uint8_t *>(message.data()), static_cast<int64_t>(message.size()));
        hlc_memreset_s(const_cast<uint8_t *>(frame.data()), static_cast<int64_t>(frame.size()));
    }
    return result;
}

int HUI::AppendCdpsHandler(ParameterBag &bag)
{
    try {
        json urls = json::array();
        for (const auto &p : bag.strings)
            if (p.id == PT_CDP_URL)
                urls.push_back(p.value);
        return putConfigCommand(CFG_APPEND_CDPS, urls);
    } catch (const std::exception &) {
        return kCommandFailed;
    }
}

int HUI::RemoveCdpsHandler(ParameterBag &bag)
{
    try {
        json entries = json::array();
        for (const auto &p : bag.strings)
            if (p.id == PT_CDP_URL)
                entries.push_back(p.value);
        for (const auto &p : bag.numbers)
            if (p.id == PT_POSITION)
                entries.push_back(p.value);
        if (entries.empty())
            return kInvalidParameters;
        return putConfigCommand(CFG_REMOVE_CDPS, entries);
    } catch (const std::exception &) {
        return kCommandFailed;
    }
}

int HUI::ModifyCdpsHandler(ParameterBag &bag)
{
    try {
        json pairs = json::array();
        if (bag.numbers.empty()) {
            // [old URL, new URL] pairs from every text in order, whatever
            // its id; an odd count pairs nothing.
            if (bag.strings.size() % 2 == 0)
                for (auto it = bag.strings.begin(); it != bag.strings.end(); std::advance(it, 2))
                    pairs.push_back(json::array({it->value, std::next(it)->value}));
        } else {
            // [position, new URL] where a position and a URL stand at the
            // same place of their lists.
            auto number = bag.numbers.begin();
            auto text = bag.strings.begin();
            for (; number != bag.numbers.end() && text != bag.strings.end(); ++number, ++text)
                if (number->id == PT_POSITION && text->id == PT_CDP_URL)
                    pairs.push_back(json::array({number->value, text->value}));
        }
        if (pairs.empty())
            return kInvalidParameters;
        return putConfigCommand(CFG_MODIFY_CDPS, pairs);
    } catch (const std::exception &) {
        return kCommandFailed;
    }
}

int HUI::LoadCrlHandler(ParameterBag &bag)
{
    try {
        const bool wait = bag.isParamExists(PT_WAIT_CRL_UPDATE);
        const std::set<int> outcomes{REPLY_UPDATE_CRLS_SUCCESS, REPLY_UPDATE_CRLS_FAILURE};
        if (wait) {
            // The service tells every client the outcome of every update: one
            // that ended before this request must not answer it.
            CmdIssuer::Reply stale;
            while (configClient->Get(stale, outcomes, 0)) {
            }
        }
        const int sent = putConfigCommand(CFG_UPDATE_CRLS, nullptr);
        if (sent != 0 || !wait)
            return sent;
        return configClient->WaitFor(outcomes, kCommandWait) == REPLY_UPDATE_CRLS_SUCCESS ? 0 : kUpdateFailed;
    } catch (const std::exception &) {
        return kCommandFailed;
    }
}

} // namespace UserInterface
