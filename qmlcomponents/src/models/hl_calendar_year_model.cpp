/*
 * Supplies a list of consecutive years, one block at a time, counted out from an anchor of the
 * current year less the reference offset. Stepping and selecting pass a year to displayBlockOf(),
 * which finds the block holding it and has fillInterval() replace the rows. The shown block in
 * years_ is the shared state, and a request for a year already in it changes nothing.
 */
#include "hl_calendar_year_model.h"

#include <QDate>

#include <limits>

namespace hlcomponents {

HLCalendarYearModel::HLCalendarYearModel(QObject *parent)
    : HLCalendarYearModel([] { return QDate::currentDate().year(); }, parent) {}

// The callable is run in the initializer list and must not be empty; currentYear_ is declared
// before selectedYear_, so it is ready by then.
HLCalendarYearModel::HLCalendarYearModel(std::function<int()> currentYear, QObject *parent)
    : QAbstractListModel(parent), currentYear_(std::move(currentYear)), selectedYear_(currentYear_()) {
    displayInterval(currentYear_());
}

void HLCalendarYearModel::setSelectedYear(int year) {
    if (year == selectedYear_)
        return;
    selectedYear_ = year;
    emit selectedDateChanged();
    displayInterval(year);
}

void HLCalendarYearModel::setIntervalSize(int size) {
    const auto stored = static_cast<quint8>(size);
    // A block of no years would leave nothing to step through, and the
    // block arithmetic divides by the size.
    if (stored == 0 || stored == intervalSize_)
        return;
    intervalSize_ = stored;
    emit intervalSizeChanged();
    // The shown block keeps its first year and just grows or shrinks, so it may be off the grid
    // until the next step.
    if (years_.isEmpty())
        displayInterval(currentYear_());
    else
        fillInterval(years_.first());
}

void HLCalendarYearModel::setReferenceOffset(int offset) {
    const auto stored = static_cast<quint8>(offset);
    if (stored == referenceOffset_)
        return;
    referenceOffset_ = stored;
    emit referenceOffsetChanged();
    // Emptied first, since displayBlockOf() returns early for a year still listed and the old
    // alignment would stay.
    if (!years_.isEmpty()) {
        beginResetModel();
        years_.clear();
        endResetModel();
    }
    displayInterval(currentYear_());
}

void HLCalendarYearModel::previousYearInterval() {
    if (years_.isEmpty())
        displayInterval(currentYear_());
    else
        displayBlockOf(qint64(years_.first()) - intervalSize_);
}

void HLCalendarYearModel::nextYearInterval() {
    if (years_.isEmpty())
        displayInterval(currentYear_());
    else
        displayBlockOf(qint64(years_.last()) + 1);
}

void HLCalendarYearModel::displayInterval(int containedYear) {
    displayBlockOf(containedYear);
}

void HLCalendarYearModel::displayBlockOf(qint64 year) {
    if (!years_.isEmpty() && years_.first() <= year && year <= years_.last())
        return;
    const qint64 anchor = qint64(currentYear_()) - referenceOffset_;
    const qint64 offset = year - anchor;
    qint64 blocks = offset / intervalSize_;
    // Division rounds towards zero, so years before the anchor need one block less. With anchor
    // 2017 and size 12, 2016 has offset -1 and quotient 0, corrected to -1, giving 2005 to 2016.
    if (offset % intervalSize_ < 0)
        --blocks;  // towards minus infinity
    const qint64 first = anchor + blocks * intervalSize_;
    // Years beyond what an int holds have no block.
    if (first < std::numeric_limits<int>::min() || first + intervalSize_ - 1 > std::numeric_limits<int>::max())
        return;
    fillInterval(static_cast<int>(first));
}

void HLCalendarYearModel::fillInterval(int first) {
    beginResetModel();
    years_.clear();
    endResetModel();
    // A block running past the int range leaves the model empty.
    if (qint64(first) + intervalSize_ - 1 > std::numeric_limits<int>::max())
        return;
    beginInsertRows(QModelIndex(), 0, intervalSize_ - 1);
    for (int i = 0; i < intervalSize_; ++i)
        years_.append(first + i);
    endInsertRows();
}

int HLCalendarYearModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : years_.size();
}

QVariant HLCalendarYearModel::data(const QModelIndex &index, int role) const {
    if (role != YearRole || !index.isValid() || index.row() >= years_.size())
        return {};
    return years_.at(index.row());
}

QHash<int, QByteArray> HLCalendarYearModel::roleNames() const {
    return {{YearRole, "yearRole"}};
}

}  // namespace hlcomponents
