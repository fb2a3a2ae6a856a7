/*
 * The setters store a new value before they signal, so a listener that reads it back gets the new
 * one; an equal value ends the call without a signal.
 */
#include "hl_calendar_range_item.h"

namespace hlcomponents {

void HLCalendarRangeItem::setType(HLCalendarRangeType::Type type) {
    if (type == type_)
        return;
    type_ = type;
    emit typeChanged();
}

void HLCalendarRangeItem::setIntervalOffsetMs(quint64 offset) {
    if (offset == intervalOffsetMs_)
        return;
    intervalOffsetMs_ = offset;
    emit intervalOffsetMsChanged();
}

void HLCalendarRangeItem::setText(const QString &text) {
    if (text == text_)
        return;
    text_ = text;
    emit textChanged();
}

}  // namespace hlcomponents
