#include "hl_calendar_range_model.h"

namespace hlcomponents {

namespace {

void appendRange(QQmlListProperty<HLCalendarRangeItem> *list, HLCalendarRangeItem *item) {
    static_cast<HLCalendarRangeModel *>(list->object)->appendItem(item);
}

int countRanges(QQmlListProperty<HLCalendarRangeItem> *list) {
    return static_cast<QList<QPointer<HLCalendarRangeItem>> *>(list->data)->size();
}

HLCalendarRangeItem *rangeAt(QQmlListProperty<HLCalendarRangeItem> *list, int i) {
    return static_cast<QList<QPointer<HLCalendarRangeItem>> *>(list->data)->at(i);
}

}  // namespace

QQmlListProperty<HLCalendarRangeItem> HLCalendarRangeModel::childrenItems() {
    return QQmlListProperty<HLCalendarRangeItem>(this, &items_, &appendRange, &countRanges, &rangeAt, nullptr);
}

void HLCalendarRangeModel::appendItem(HLCalendarRangeItem *item) {
    items_.append(item);
}

void HLCalendarRangeModel::setIntervalEnd(const QDateTime &end) {
    if (end == intervalEnd_)
        return;
    intervalEnd_ = end;
    emit intervalEndChanged();
}

const HLCalendarRangeItem *HLCalendarRangeModel::item(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index).data() : nullptr;
}

quint64 HLCalendarRangeModel::getItemIntervalOffset(int index) const {
    const HLCalendarRangeItem *range = item(index);
    return range ? range->intervalOffsetMs() : 0;
}

int HLCalendarRangeModel::getItemType(int index) const {
    const HLCalendarRangeItem *range = item(index);
    return range ? range->type() : HLCalendarRangeType::ArbitraryRange;
}

int HLCalendarRangeModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : items_.size();
}

QVariant HLCalendarRangeModel::data(const QModelIndex &index, int role) const {
    const HLCalendarRangeItem *range = index.isValid() ? item(index.row()) : nullptr;
    if (!range)
        return {};
    switch (role) {
    case TextRole:
        return range->text();
    case IntervalOffsetMsRole:
        return range->intervalOffsetMs();
    case TypeRole:
        return static_cast<int>(range->type());
    default:
        return {};
    }
}

QHash<int, QByteArray> HLCalendarRangeModel::roleNames() const {
    return {{TextRole, "textRole"}, {IntervalOffsetMsRole, "intervalOffsetMsRole"}, {TypeRole, "typeRole"}};
}

}  // namespace hlcomponents
