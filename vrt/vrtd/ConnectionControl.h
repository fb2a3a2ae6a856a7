// What the service's command handler and main loop need of the connection
// control: the supervision step, the commands it carries out and the user
// answers it waits for.
#pragma once

#include "config/session_params.h"
#include "hui/message.h"
#include "hui/user_params.h"
#include "secrets/sec_container.h"

#include <string>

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

    // A null `params` selects every client; of those, `user`'s own, or all
    // when `user` is "root". Returns the clients selected.
    virtual int SendStatistics(const _session_params *params, const std::string &user) = 0;
    virtual void UpdateParams(const _session_params *params, const std::string &user) = 0;
    // `user` names the commanding user: "root" stops every selected
    // connection and a connect in progress, another user only their own.
    virtual void Disconnect(const _session_params &params, const _user_params &user) = 0;
    // The service stops: a connect in progress and a question waiting for
    // its answer end at once. Takes no lock, so that any thread may ask.
    virtual void requestStop() = 0;
    // The user whose connection (or connect in progress) the notices of the
    // connection control and its clients concern; empty when none.
    virtual std::string connectionOwner() const = 0;
    // `request` is the answer frame (10 or 11) that carries a copy of the
    // pending connect request.
    virtual void SetServerAnswer(const UserInterface::Message &request, bool accepted) = 0;

    virtual void setNewEntropyAnswer(bool accepted) = 0;
    virtual void setNewPasswdAnswer(bool accepted, const VrtSecContainer &password, bool store) = 0;
    virtual void setNewPinAnswer(bool accepted, const VrtSecContainer &pin, bool store) = 0;
};

} // namespace vrtd
