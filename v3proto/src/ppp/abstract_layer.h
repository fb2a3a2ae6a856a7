// A protocol node that owns its automaton and performs the automaton's
// actions itself. The place in the PPP stack is carried by the type only:
// LCP is the bottom layer, IPCP the top layer.
#pragma once

template <typename ActionsT, typename FsmT>
class AbstractLayer : public ActionsT {
public:
    using Actions = ActionsT;
    using Fsm = FsmT;

    AbstractLayer() : m_fsm(this) {}
    AbstractLayer(const AbstractLayer &) = delete;
    AbstractLayer &operator=(const AbstractLayer &) = delete;

    const FsmT &fsm() const { return m_fsm; }

protected:
    ~AbstractLayer() = default;

    FsmT m_fsm;
};

template <typename Layer>
class BottomLayer : public Layer {
protected:
    ~BottomLayer() = default;
};

template <typename Layer>
class TopLayer : public Layer {
protected:
    ~TopLayer() = default;
};
