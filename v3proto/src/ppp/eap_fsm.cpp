/*
 * Drives an EAP login through identity, three authentication messages and the final verdict. Each
 * event is checked against the current state; a fitting one calls the matching action and then
 * moves on, so an action still runs in the old state.
 */
#include "ppp/eap_fsm.h"

namespace EAP {

void Fsm::doHandleEvent(Event e)
{
    const State s = m_state;
    // The range tests rely on the states being declared in the order of the exchange.
    const bool exchanging = s >= IdentitySent && s <= Auth3Sent;
    switch (e) {
    case BeginAuth:
        if (s == Initial) {
            m_actions->processResponseIdentity();
            setState(IdentitySent);
            return;
        }
        break;
    case FragmentReceived:
        if (exchanging) {
            // A fragment is only part of a message, so the state stays.
            m_actions->processResponseAuth();
            return;
        }
        break;
    case MessageReceived:
        if (s == IdentitySent) {
            m_actions->processAuth1();
            setState(Auth1Sent);
            return;
        }
        if (s == Auth1Sent) {
            m_actions->processAuth2();
            setState(Auth2Sent);
            return;
        }
        if (s == Auth2Sent) {
            m_actions->processAuth3();
            setState(Auth3Sent);
            return;
        }
        break;
    case AuthSuccess:
        if (s == Auth3Sent) {
            m_actions->processAuthSuccess();
            setState(Success);
            return;
        }
        break;
    case AuthFailure:
        if (s >= Auth1Sent && s <= Auth3Sent) {
            m_actions->processAuthFailure();
            setState(Failure);
            return;
        }
        break;
    case TimeOut:
        if (exchanging) {
            m_actions->processTimeOut();
            setState(Initial);
            return;
        }
        break;
    }
    // Reached by each event that did not fit its state; the exchange starts over from Initial.
    m_actions->processIllegalEvent();
    setState(Initial);
}

} // namespace EAP
