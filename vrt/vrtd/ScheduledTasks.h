// The service's regular work: the CRL updates of all users on a period and
// of one user on request, and the integrity check on the week days and at
// the time of its settings. The configuration commands 13, 12 and 5 turn
// settings and requests into scheduler tasks.
#pragma once

#include "CfgHandler.h"
#include "Scheduler.h"
#include "VpnService.h"

#include "config/cfg_command.h"

#include <string>

class IntegritySettings;
struct GeneralSettingsData;

namespace vrtd {

// Update the CRLs of every local user, or of one, and tell the clients of
// the configuration socket: 21, or 22 with the failure text. Only the
// update of every user deletes the CRLs that nothing names any more.
void update_crls_for_all_users();
void update_crls_for_user(const std::string &user);

// The callbacks of the configuration commands 13, 12 and 5. An empty
// command (null data) reads the settings from their files.
void on_integrity_settings_command(const CfgCommand &command);
void on_general_settings_command(const CfgCommand &command);
void on_update_crls_command(const CfgCommand &command);

// The task "IC" of an integrity schedule, in a lane of its own, and the
// task "UpdateCRL" of the general settings.
inline constexpr char kIntegrityLane[] = "integrity";
Scheduler::Task integrityTask(const IntegritySettings &settings);
Scheduler::Task crlUpdateTask(const GeneralSettingsData &settings);

// The configuration socket and the scheduler of the process, reachable
// through the service objects while this lives.
class VpnConfigService final : public ConfigService {
public:
    explicit VpnConfigService(CfgHandler::Options handler = {}, Scheduler::Options timing = {});
    ~VpnConfigService() override;

    void applyStoredSettings() override;
    void registerCallbacks() override;
    void start() override;
};

} // namespace vrtd
