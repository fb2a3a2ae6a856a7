// Base of every event-driven automaton of the tunnel protocols. Events are
// serialised by the automaton's own mutex; the derived class runs the
// transition in doHandleEvent and may react to the state it left in
// onLeftState, which runs after the mutex is released so that it may fire
// further events of its own.
#pragma once

#include "mutex.h"

template <typename Event, typename State, typename Actions>
class AbstractFsm {
public:
    explicit AbstractFsm(Actions *actions, State initial = State())
        : m_actions(actions), m_state(initial)
    {
    }
    virtual ~AbstractFsm() = default;

    AbstractFsm(const AbstractFsm &) = delete;
    AbstractFsm &operator=(const AbstractFsm &) = delete;

    void handleEvent(Event e)
    {
        m_mutex.lock();
        State previous = m_state;
        try {
            doHandleEvent(e);
        } catch (...) {
            m_mutex.unlock();
            throw;
        }
        m_mutex.unlock();
        onLeftState(previous);
    }

    // Handles an event without taking the mutex, for a caller that already
    // serialises every event of this automaton on one thread.
    void handleEventUnlocked(Event e)
    {
        State previous = m_state;
        doHandleEvent(e);
        onLeftState(previous);
    }

    State state() const { return m_state; }

protected:
    virtual void doHandleEvent(Event e) = 0;
    virtual void onLeftState(State /*previous*/) {}

    Actions *actions() const { return m_actions; }
    void setState(State s) { m_state = s; }
    void setActions(Actions *actions) { m_actions = actions; }

    Actions *m_actions;
    State m_state;

private:
    Mutex m_mutex;
};
