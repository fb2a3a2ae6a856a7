#pragma once

#include "hl_calendar_range_item.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QQmlListProperty>

namespace hlcomponents {

// The predefined date ranges of the calendar popup, declared once in QML as
// its children; the rows never change after creation.
class HLCalendarRangeModel : public QAbstractListModel {
    Q_OBJECT
    Q_CLASSINFO("DefaultProperty", "childrenItems")
    Q_PROPERTY(QQmlListProperty<hlcomponents::HLCalendarRangeItem> childrenItems READ childrenItems)
    Q_PROPERTY(QDateTime intervalEnd READ intervalEnd WRITE setIntervalEnd NOTIFY intervalEndChanged)

public:
    enum Roles { TextRole = Qt::UserRole + 1, IntervalOffsetMsRole, TypeRole };

    explicit HLCalendarRangeModel(QObject *parent = nullptr) : QAbstractListModel(parent) {}

    QQmlListProperty<HLCalendarRangeItem> childrenItems();
    // Adds a row while the model is being declared; the model does not take
    // ownership.
    void appendItem(HLCalendarRangeItem *item);
    QDateTime intervalEnd() const { return intervalEnd_; }
    void setIntervalEnd(const QDateTime &end);

    Q_INVOKABLE quint64 getItemIntervalOffset(int index) const;
    Q_INVOKABLE int getItemType(int index) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void intervalEndChanged();
    // Asks the owner to move `intervalEnd` to the end of today.
    void intervalEndCanBeUpdate();

private:
    const HLCalendarRangeItem *item(int index) const;

    QList<QPointer<HLCalendarRangeItem>> items_;
    QDateTime intervalEnd_;
};

}  // namespace hlcomponents
