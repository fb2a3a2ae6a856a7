// What the settings models share: a property takes a value read from a
// settings file and announces it only when it changed, and the values
// travel to the command engine in its parameter bag.
#pragma once

#include "models/CertificateModelEngine.h"

#include <QString>

#include <string>

namespace settingsmodels {

using certmodels::addNumber;
using certmodels::addText;
using certmodels::Bag;
using certmodels::sendCommand;

inline QString utf8(const std::string &text)
{
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

inline std::string utf8(const QString &text)
{
    return text.toUtf8().toStdString();
}

// A record's value as its property holds it.
template <class T> const T &fromRecord(const T &value)
{
    return value;
}

inline QString fromRecord(const std::string &value)
{
    return utf8(value);
}

// Stores the record's `value` into `held` and emits `changed` on `model`
// when they differ; a signal with an argument carries the new value.
template <class Model, class Held, class Value, class... Args>
void load(Model *model, Held &held, const Value &value, void (Model::*changed)(Args...))
{
    const Held next = static_cast<Held>(fromRecord(value));
    if (held == next)
        return;
    held = next;
    if constexpr (sizeof...(Args) == 0)
        emit(model->*changed)();
    else
        emit(model->*changed)(held);
}

} // namespace settingsmodels
