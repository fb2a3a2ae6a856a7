/*
 * Presents range items as a flat list model. Items reach it through the list property, whose
 * append callback leads to appendItem, and their later changes come back as dataChanged for a
 * single role. Reads by row go through item(), which gives null for a bad row or a destroyed item,
 * so callers need a fallback.
 */
#include "hl_calendar_range_model.h"

namespace hlcomponents {

namespace {

void appendRange(QQmlListProperty<HLCalendarRangeItem> *list, HLCalendarRangeItem *item) {
    // Goes through the model and not straight to the list, so that views are told of the new row.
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
    // `this` and `&items_` become the `object` and `data` that the callbacks cast back, so their
    // types must stay in step. The null last argument leaves QML no way to clear the list.
    return QQmlListProperty<HLCalendarRangeItem>(this, &items_, &appendRange, &countRanges, &rangeAt, nullptr);
}

void HLCalendarRangeModel::appendItem(HLCalendarRangeItem *item) {
    // Must come before the append, while size() is still the new row's number: with two items, row
    // 2 is announced.
    beginInsertRows({}, items_.size(), items_.size());
    items_.append(item);
    endInsertRows();
    // A null item keeps its row, for which data() returns an empty value, but has no signals to
    // connect.
    if (!item)
        return;
    // A range's text follows the language: a retranslation sets it anew, and
    // the list shows the new text.
    const auto changed = [this, item](int role) {
        // Looked up at each signal, so no stored row number can go stale.
        const int row = items_.indexOf(item);
        if (row >= 0)
            emit dataChanged(index(row), index(row), {role});
    };
    connect(item, &HLCalendarRangeItem::textChanged, this, [changed] { changed(TextRole); });
    connect(item, &HLCalendarRangeItem::typeChanged, this, [changed] { changed(TypeRole); });
    connect(item, &HLCalendarRangeItem::intervalOffsetMsChanged, this, [changed] { changed(IntervalOffsetMsRole); });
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
    // ArbitraryRange stands in for a missing item, so the caller does not take it for a predefined
    // range with offset 0.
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
