// What the service's command handler and main loop need of the connection
// control: the supervision step, the commands it carries out and the user
// answers it waits for.
#pragma once

#include "config/session_params.h"
#include "hui/message.h"
#include "hui/user_params.h"
#include "secrets/sec_container.h"

namespace vrtd {

class ConnectionControl {
public:
    virtual ~ConnectionControl() = default;

    // One supervision step; ends with a one-second pause.
    virtual void Tick() = 0;

    // The connect command on its frame: 0, or the error of the failed
    // connect. Runs the whole connect with its questions to the user.
    virtual int OnCmdConnect(const UserInterface::Message &frame) = 0;
    // Cleared when a connect request arrives; set by Disconnect.
    virtual void clearStop() = 0;
    // Whether a prompt waits for the user's answer.
    virtual bool waitingForAnswer() const = 0;

    // A null `params` selects every client. Returns the clients selected.
    virtual int SendStatistics(const _session_params *params) = 0;
    virtual void UpdateParams(const _session_params *params) = 0;
    // `user` names the commanding user.
    virtual void Disconnect(const _session_params &params, const _user_params &user) = 0;
    // `request` is the answer frame (10 or 11) that carries a copy of the
    // pending connect request.
    virtual void SetServerAnswer(const UserInterface::Message &request, bool accepted) = 0;

    virtual void setNewEntropyAnswer(bool accepted) = 0;
    virtual void setNewPasswdAnswer(bool accepted, const VrtSecContainer &password, bool store) = 0;
    virtual void setNewPinAnswer(bool accepted, const VrtSecContainer &pin, bool store) = 0;
};

} // namespace vrtd
