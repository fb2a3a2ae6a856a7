// The value order that the kit's sorting proxies share.
#pragma once

#include <QVariant>

namespace hlcomponents {

// Whether `left` sorts before `right`, both read as the left value's type:
// numbers, characters, dates and times by value, anything else as text
// (case-sensitive or not, or by the locale). Invalid values are the callers'
// business: their rules for them differ.
bool typedValueLess(const QVariant &left, const QVariant &right, Qt::CaseSensitivity cs, bool localeAware);

} // namespace hlcomponents
