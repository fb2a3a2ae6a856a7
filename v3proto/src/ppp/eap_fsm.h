// The automaton of the client's EAP exchange: identity, the server's three
// messages AUTH1 to AUTH3 with fragments in between, then Success or
// Failure. Any event out of order runs processIllegalEvent and starts over
// in Initial.
#pragma once

#include "abstract_fsm.h"

namespace EAP {

enum State : int { Initial = 0, IdentitySent = 1, Auth1Sent = 2, Auth2Sent = 3, Auth3Sent = 4, Success = 5, Failure = 6 };

enum Event : int { BeginAuth = 0, FragmentReceived = 1, MessageReceived = 2, AuthSuccess = 3, AuthFailure = 4, TimeOut = 5 };

class Actions {
public:
    virtual void processResponseIdentity() = 0;
    virtual void processResponseAuth() = 0;
    virtual void processAuth1() = 0;
    virtual void processAuth2() = 0;
    virtual void processAuth3() = 0;
    virtual void processAuthSuccess() = 0;
    virtual void processAuthFailure() = 0;
    virtual void processTimeOut() = 0;
    virtual void processIllegalEvent() = 0;

protected:
    ~Actions() = default;
};

class Fsm : public AbstractFsm<Event, State, Actions> {
public:
    explicit Fsm(Actions *actions) : AbstractFsm<Event, State, Actions>(actions, Initial) {}

protected:
    void doHandleEvent(Event e) override;
};

} // namespace EAP
