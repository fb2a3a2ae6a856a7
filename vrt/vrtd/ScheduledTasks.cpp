#include "ScheduledTasks.h"

#include "ServiceObjects.h"

#include "certs/crl_manager.h"
#include "hui/codes.h"
#include "log/log.h"
#include "log/server.h"
#include "messages/catalogue.h"
#include "messages/formatted.h"
#include "settings/general_settings.h"
#include "settings/integrity_settings.h"
#include "settings/personals.h"
#include "settings/safe_file.h"
#include "vrtcore_settings.h"

#include <libintl.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace vrtd {

using UserInterface::Message;
using nlohmann::json;

namespace {

const char *tr(const char *text)
{
    return dgettext(vrt::messages::kTextDomain, text);
}

bool isEmptyData(const json &data)
{
    return data.is_null() || ((data.is_object() || data.is_array()) && data.empty());
}

// What the clients are told of an update.
Message outcomeOf(const std::list<std::string> &failed)
{
    if (failed.empty())
        return Message(REPLY_UPDATE_CRLS_SUCCESS);
    std::string text = tr("Failed to update one or more CRLs");
    if (failed.size() == 1)
        text += ": " + failed.front();
    return Message(REPLY_UPDATE_CRLS_FAILURE, text.data(), text.size());
}

// The clients whose own CRL update is queued or running. The outcome of an
// update of every user's lists is not sent to them: frames carry no request
// number, so a client waiting for its own outcome would take that one as
// its answer. Each of them gets its own outcome.
class Askers {
public:
    void add(const std::string &asker)
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++waiting[asker];
    }
    void remove(const std::string &asker)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (auto it = waiting.find(asker); it != waiting.end() && --it->second == 0)
            waiting.erase(it);
    }
    std::set<std::string> names() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::set<std::string> out;
        for (const auto &entry : waiting)
            out.insert(entry.first);
        return out;
    }

private:
    mutable std::mutex mutex;
    std::map<std::string, unsigned> waiting;
};

Askers &crlAskers()
{
    static Askers askers;
    return askers;
}

// To every client but those that wait for their own update's outcome.
void broadcast(const Message &message)
{
    if (std::shared_ptr<CfgHandler> handler = cfgHandler())
        handler->broadcast(message, crlAskers().names());
}

// The service's lines about one account's update count with that
// account's records (the service's own for root): any account may ask for
// its update again as soon as one ends.
vrt::log::About aboutAccount(const std::string &user)
{
    vrt::settings::FileOwner owner{};
    return vrt::log::About(vrt::settings::ownerOf(user, owner) ? std::optional<uid_t>(owner.uid) : std::nullopt);
}

// An update that the scheduler runs ends its downloads as soon as the
// service stops (it takes the scheduler away, then stops it): a server
// that stalls must not hold the stop.
void stopWithTheService(CrlManager &manager)
{
    const std::weak_ptr<Scheduler> owner = scheduler();
    if (owner.expired())
        return;
    CrlManager::Limits limits;
    limits.stop = [owner] {
        const std::shared_ptr<Scheduler> tasks = owner.lock();
        return !tasks || tasks->stopping() || !scheduler();
    };
    manager.setLimits(limits);
}

// The update of every account, the only one that deletes the CRLs nothing
// names any more: not while an account may have been missed, one whose home
// could not be examined, or all of them past an unread part of the password
// database.
Message crlsOfAllUsers()
{
    vrt::log::info("Start updating CRLs for all users");
    const Personals::UserSurvey survey = Personals::SurveyUsers();
    std::list<std::string> unknown;
    if (survey.databaseError != 0)
        unknown.push_back("the accounts (" + std::string(std::strerror(survey.databaseError)) + ")");
    for (const auto &[name, error] : survey.unexamined)
        unknown.push_back("the home of \"" + name + "\" (" + std::strerror(error) + ")");
    CrlManager manager;
    stopWithTheService(manager);
    return outcomeOf(manager.updateAllCrls(std::list<std::string>(survey.users.begin(), survey.users.end()), unknown));
}

// One account's update adds and refreshes CRLs; it deletes none, for a CRL
// its certificates do not name may be another account's or the system's.
Message crlsOfUser(const std::string &user)
{
    aboutAccount(user).info("Start updating CRLs for user %s") % user;
    CrlManager manager;
    stopWithTheService(manager);
    return outcomeOf(manager.updateCrls({user}));
}

// A task whose outcome goes out once the task has left the scheduler's
// queue (a request that the outcome prompts is then taken): to the socket
// whose command asked for the task, which waits for it, or, for the
// service's own task (`asker` empty), to every client.
Scheduler::Task reportingTask(const std::string &name, std::function<Message()> run, const std::string &asker = {})
{
    auto outcome = std::make_shared<Message>();
    Scheduler::Task task;
    task.name = name;
    task.action = [outcome, run = std::move(run)] { *outcome = run(); };
    task.report = [outcome, asker] {
        if (outcome->code() != 0) {
            if (asker.empty()) {
                broadcast(*outcome);
            } else if (std::shared_ptr<CfgHandler> handler = cfgHandler()) {
                handler->sendToClient(*outcome, asker);
            }
        }
        if (!asker.empty())
            crlAskers().remove(asker);
        *outcome = Message();
    };
    return task;
}

CfgCommand emptyCommand()
{
    return CfgCommand(0, "", nullptr);
}

} // namespace

void update_crls_for_all_users()
{
    broadcast(crlsOfAllUsers());
}

void update_crls_for_user(const std::string &user)
{
    broadcast(crlsOfUser(user));
}

Scheduler::Task integrityTask(const IntegritySettings &settings)
{
    Scheduler::Task task;
    task.name = "IC";
    task.action = run_integrity_check;
    // Never behind a CRL update, whose downloads wait on servers that may
    // stall.
    task.lane = kIntegrityLane;
    for (uint8_t day : settings.data.schedule.weekDays)
        task.times.push_back({{Scheduler::MINUTE, static_cast<uint16_t>(settings.data.schedule.minute % 60)},
                              {Scheduler::HOUR, static_cast<uint16_t>(settings.data.schedule.hour % 24)},
                              {Scheduler::WEEKDAY, static_cast<uint16_t>(day % 7)}});
    return task;
}

Scheduler::Task crlUpdateTask(const GeneralSettingsData &settings)
{
    Scheduler::Task task = reportingTask("UpdateCRL", crlsOfAllUsers);
    // A period of 0 would download every CRL in every minute, and one that
    // does not fit 16 bits would wrap to a short one: both are held to the
    // range of the period's field.
    const uint32_t hours = std::clamp<uint32_t>(settings.crl_update_period, 1, UINT16_MAX);
    task.periods.push_back({{Scheduler::HOUR, static_cast<uint16_t>(hours)}});
    return task;
}

void on_integrity_settings_command(const CfgCommand &command)
{
    std::shared_ptr<Scheduler> tasks = scheduler();
    if (!tasks)
        return;
    IntegritySettings settings;
    if (isEmptyData(command.data))
        settings.loadConfig();
    else
        settings.fromJson(command.data);
    tasks->schedule(integrityTask(settings));
    vrt::log::info("%s") % vrt::messages::integrity_control_schedule(settings);
}

void on_general_settings_command(const CfgCommand &command)
{
    std::shared_ptr<Scheduler> tasks = scheduler();
    if (!tasks)
        return;
    GeneralSettings settings;
    if (!isEmptyData(command.data)) {
        settings.fromJson(command.data);
    } else {
        const std::string path = settings.getPath();
        std::string text;
        if (!vrt::settings::readRegularFile(path, text, vrt::settings::kSettingsMaxFileSize, nullptr)) {
            vrt::log::debug("Cannot open file \"%s\" for reading") % path;
        } else {
            try {
                settings.fromJson(json::parse(text));
            } catch (const std::exception &e) {
                vrt::log::debug("Cannot parse settings from json: %s") % e.what();
                settings = GeneralSettings();
            }
        }
    }
    if (settings.data.crl_auto_update) {
        const Scheduler::Task task = crlUpdateTask(settings.data);
        const unsigned long hours = task.periods.front().at(Scheduler::HOUR);
        tasks->schedule(task);
        vrt::log::info(dngettext(vrt::messages::kTextDomain, "CRLs will be updated every %lu hour",
                                 "CRLs will be updated every %lu hours", hours)) %
            hours;
    } else if (tasks->remove("UpdateCRL")) {
        vrt::log::info(tr("CRLs will not be updated automatically anymore"));
    }
}

void on_update_crls_command(const CfgCommand &command)
{
    std::shared_ptr<Scheduler> tasks = scheduler();
    std::shared_ptr<CfgHandler> handler = cfgHandler();
    if (!tasks || !handler)
        return;
    const std::string user = command.user;
    const std::string asker = CfgHandler::currentAsker();
    const Scheduler::Task task = reportingTask(user + ".UpdateCRL", [user] { return crlsOfUser(user); }, asker);
    // Counted before the task can report, and counted out by its report.
    if (!asker.empty())
        crlAskers().add(asker);
    if (tasks->runNow(task)) {
        aboutAccount(user).info(tr("User %s started to download CRLs from CDPs")) % user;
        return;
    }
    if (!asker.empty())
        crlAskers().remove(asker);
    const std::string text = (boost::format(tr("CRLs are already being updated for user %s")) % user).str();
    aboutAccount(user).info("%s") % text;
    handler->replyText(text);
}

VpnConfigService::VpnConfigService(CfgHandler::Options handler, Scheduler::Options timing)
{
    setCfgHandler(std::make_shared<CfgHandler>(std::move(handler)));
    setScheduler(std::make_shared<Scheduler>(std::move(timing)));
}

VpnConfigService::~VpnConfigService()
{
    // The scheduler first: its tasks report through the handler.
    if (std::shared_ptr<Scheduler> tasks = takeScheduler())
        tasks->stop();
    takeCfgHandler().reset();
}

void VpnConfigService::applyStoredSettings()
{
    on_integrity_settings_command(emptyCommand());
    on_general_settings_command(emptyCommand());
}

void VpnConfigService::registerCallbacks()
{
    std::shared_ptr<CfgHandler> handler = cfgHandler();
    if (!handler)
        return;
    handler->setCallback(CFG_SET_INTEGRITY_SETTINGS, on_integrity_settings_command);
    handler->setCallback(CFG_SET_GENERAL_SETTINGS, on_general_settings_command);
    handler->setCallback(CFG_UPDATE_CRLS, on_update_crls_command);
}

void VpnConfigService::start()
{
    if (std::shared_ptr<CfgHandler> handler = cfgHandler())
        handler->startThread();
    if (std::shared_ptr<Scheduler> tasks = scheduler())
        tasks->start();
}

} // namespace vrtd
