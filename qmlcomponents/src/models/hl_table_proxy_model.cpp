#include "hl_table_proxy_model.h"

#include <QMetaType>

#include <cmath>

namespace hlcomponents {

HLTableProxyModel::HLTableProxyModel(QObject *parent)
    : QSortFilterProxyModel(parent), inner_(new HLTableSortFilterProxyModel(this)) {
    // QML receives the selection lists as arrays.
    qRegisterMetaType<QList<int>>();
    setDynamicSortFilter(false);
    setSourceModel(inner_);
    connect(inner_, &QAbstractItemModel::rowsInserted, this,
            qOverload<const QModelIndex &, int, int>(&HLTableProxyModel::updateFilter));
    connect(inner_, &QAbstractItemModel::rowsRemoved, this,
            qOverload<const QModelIndex &, int, int>(&HLTableProxyModel::updateFilter));
    connect(inner_, &HLTableSortFilterProxyModel::countChanged, this, &HLTableProxyModel::updateNumberOfPage);
    connect(inner_, &HLTableSortFilterProxyModel::beginInvalidateFilter, this, [this] { setCurrentPage(1); });
    connect(this, &QAbstractItemModel::rowsInserted, this, &HLTableProxyModel::selectionChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &HLTableProxyModel::selectionChanged);
    connect(this, &QAbstractItemModel::rowsMoved, this, &HLTableProxyModel::selectionChanged);
    connect(this, &QAbstractItemModel::layoutChanged, this, &HLTableProxyModel::selectionChanged);
}

QObject *HLTableProxyModel::source() const {
    return sourceModel();
}

void HLTableProxyModel::setSource(QObject *source) {
    if (QObject *previous = inner_->source()) {
        disconnect(previous, nullptr, this, nullptr);
    }
    if (auto *model = qobject_cast<QAbstractItemModel *>(source)) {
        connect(model, &QAbstractItemModel::rowsRemoved, this, &HLTableProxyModel::processDataRowRemoved);
        connect(model, &QAbstractItemModel::rowsInserted, this, &HLTableProxyModel::processDataRowInsert);
        connect(model, &QAbstractItemModel::modelReset, this, &HLTableProxyModel::processDataModelReset);
    }
    inner_->setSource(source);
    selection_.clear();
    emit selectionChanged();
    updateCount();
    updateNumberOfPage();
    updateFilter();
}

void HLTableProxyModel::setCount(int count) {
    if (count == count_)
        return;
    count_ = count;
    emit countChanged();
}

void HLTableProxyModel::updateCount() {
    setCount(rowCount());
    inner_->updateSortRole();
}

void HLTableProxyModel::setElementsInPage(int elements) {
    if (elements == elementsInPage_)
        return;
    elementsInPage_ = elements;
    emit elementsInPageChanged();
    if (pagingEnabled_) {
        updateNumberOfPage();
        updateFilter();
    }
}

void HLTableProxyModel::setCurrentPage(int page) {
    if (page == currentPage_)
        return;
    currentPage_ = page;
    emit currentPageChanged();
    updateFilter();
}

void HLTableProxyModel::setNumberOfPage(int pages) {
    if (pages == numberOfPage_)
        return;
    numberOfPage_ = pages;
    int page = currentPage_;
    if (pages < currentPage_)
        page = pages == 0 ? 1 : pages;
    else if (currentPage_ <= 0)
        page = 1;
    if (page != currentPage_) {
        currentPage_ = page;
        emit currentPageChanged();
    }
    emit numberOfPageChanged();
}

void HLTableProxyModel::setPagingEnabled(bool enabled) {
    if (enabled == pagingEnabled_)
        return;
    pagingEnabled_ = enabled;
    emit pagingEnabledChanged();
    setCurrentPage(1);
    if (pagingEnabled_)
        updateNumberOfPage();
    else
        setNumberOfPage(0);
    updateFilter();
}

bool HLTableProxyModel::checkIndexInCurrentPage(int row) const {
    return (currentPage_ - 1) * elementsInPage_ <= row && row < currentPage_ * elementsInPage_;
}

void HLTableProxyModel::updateNumberOfPage() {
    if (!pagingEnabled_) {
        setNumberOfPage(0);
        return;
    }
    if (elementsInPage_ == 0) {
        setNumberOfPage(1);
        return;
    }
    const double rows = inner_->rowCount();
    setNumberOfPage(static_cast<int>(std::ceil(rows / elementsInPage_)));
}

void HLTableProxyModel::updateFilter() {
    filteredPage_ = currentPage_;
    invalidate();
}

void HLTableProxyModel::updateFilter(const QModelIndex &, int first, int last) {
    // Changes wholly behind the page need no re-filter, unless they moved
    // the page itself (the last page went away).
    const int lastOnPage = currentPage_ * elementsInPage_ - 1;
    if (last <= lastOnPage || first <= lastOnPage || filteredPage_ != currentPage_)
        updateFilter();
}

bool HLTableProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex &) const {
    if (sourceRow < 0)
        return false;
    return !pagingEnabled_ || checkIndexInCurrentPage(sourceRow);
}

int HLTableProxyModel::mapRowToSource(int row) const {
    const QModelIndex innerIndex = mapToSource(index(row, 0));
    return inner_->mapToSource(innerIndex).row();
}

int HLTableProxyModel::mapRowFromSource(int row) const {
    const QAbstractItemModel *model = inner_->sourceModel();
    if (!model)
        return -1;
    return mapFromSource(inner_->mapFromSource(model->index(row, 0))).row();
}

QVariant HLTableProxyModel::getSelection() const {
    QList<int> rows;
    for (int sourceRow : selection_) {
        const int row = mapRowFromSource(sourceRow);
        if (row != -1)
            rows.append(row);
    }
    return QVariant::fromValue(rows);
}

QVariant HLTableProxyModel::getSelectionSource() const {
    return QVariant::fromValue(selection_);
}

void HLTableProxyModel::setSelection(int rowIndex, bool selected) {
    if (rowIndex < 0)
        return;
    const int sourceRow = mapRowToSource(rowIndex);
    if (sourceRow < 0)
        return;
    setSelectionSource(sourceRow, selected);
}

void HLTableProxyModel::setSelectionSource(int rowIndex, bool selected) {
    if (selected) {
        if (selection_.contains(rowIndex))
            return;
        selection_.append(rowIndex);
    } else {
        selection_.removeAll(rowIndex);
    }
    emit selectionChanged();
}

void HLTableProxyModel::processDataRowInsert(const QModelIndex &, int first, int last) {
    const int shift = last - first + 1;
    for (int &row : selection_) {
        if (row >= first)
            row += shift;
    }
}

void HLTableProxyModel::processDataRowRemoved(const QModelIndex &, int first, int last) {
    for (int row = first; row <= last; ++row) {
        if (selection_.removeAll(row) > 0)
            emit selectionChanged();
    }
    const int shift = last - first + 1;
    for (int &row : selection_) {
        if (row >= first)
            row -= shift;
    }
}

void HLTableProxyModel::processDataModelReset() {
    if (selection_.isEmpty())
        return;
    selection_.clear();
    emit selectionChanged();
}

QHash<int, QByteArray> HLTableProxyModel::roleNames() const {
    return inner_->roleNames();
}

void HLTableProxyModel::componentComplete() {
    inner_->componentComplete();
    if (pagingEnabled_) {
        updateNumberOfPage();
        updateFilter();
    }
}

}  // namespace hlcomponents
