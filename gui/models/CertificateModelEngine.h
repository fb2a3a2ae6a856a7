// How the certificate and CDP models send their store changes: through the
// command engine's one command entry, which also lets a test stand in for
// the handlers.
#pragma once

#include "Executor.h"

namespace certmodels {

using Bag = UserInterface::HUI::ParameterBag;

// Runs command `number` on `engine`: the handler's result, -4 without an
// engine.
inline int sendCommand(Executor *engine, int number, Bag &bag)
{
    return engine ? engine->runEngineCommand(number, bag) : -4;
}

inline void addText(Bag &bag, int id, const std::string &value)
{
    bag.strings.emplace_back(static_cast<UserInterface::ParameterType>(id), value);
}

inline void addNumber(Bag &bag, int id, int value)
{
    bag.numbers.push_back({id, value});
}

} // namespace certmodels
