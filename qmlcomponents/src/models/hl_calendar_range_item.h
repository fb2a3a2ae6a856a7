/*
 * Holds the type, offset and text of a calendar range as properties that QML can set and bind to.
 * HLCalendarRangeModel listens to the same change signals to refresh the row that shows the item.
 */
#pragma once

#include "enum_types.h"

#include <QObject>
#include <QString>

namespace hlcomponents {

// One predefined date range of the calendar popup ("Last 7 days" and so on).
class HLCalendarRangeItem : public QObject {
    Q_OBJECT
    Q_PROPERTY(hlcomponents::HLCalendarRangeType::Type type READ type WRITE setType NOTIFY typeChanged)
    Q_PROPERTY(quint64 intervalOffsetMs READ intervalOffsetMs WRITE setIntervalOffsetMs NOTIFY
                   intervalOffsetMsChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)

public:
    explicit HLCalendarRangeItem(QObject *parent = nullptr) : QObject(parent) {}

    HLCalendarRangeType::Type type() const { return type_; }
    void setType(HLCalendarRangeType::Type type);
    quint64 intervalOffsetMs() const { return intervalOffsetMs_; }
    void setIntervalOffsetMs(quint64 offset);
    QString text() const { return text_; }
    void setText(const QString &text);

signals:
    void typeChanged();
    void intervalOffsetMsChanged();
    void textChanged();

private:
    HLCalendarRangeType::Type type_ = HLCalendarRangeType::PredefineRange;
    // Unsigned, so an offset has no direction of its own. Seven days are 604800000 ms; 32 bits
    // would overflow after about 49 days.
    quint64 intervalOffsetMs_ = 0;
    QString text_;
};

}  // namespace hlcomponents
