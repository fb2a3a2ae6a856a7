/*
 * Shows one page of a sorted and filtered table as a flat model. Rows pass from the data model
 * through inner_, which orders and filters them, to a window of shownCount_ rows starting at inner
 * row shownFirst_; without paging the window is everything. Changes in inner_ are either forwarded
 * as they are or turned into a layout change that moves the window. The selection is kept apart in
 * row numbers of the data model, so it outlasts sorting and page changes, and is adjusted by that
 * model's own signals.
 */
#include "hl_table_proxy_model.h"

#include <QMetaType>

#include <algorithm>
#include <cmath>

namespace hlcomponents {

HLTableProxyModel::HLTableProxyModel(QObject *parent)
    : QAbstractProxyModel(parent), inner_(new HLTableSortFilterProxyModel(this)) {
    // QML receives the selection lists as arrays.
    qRegisterMetaType<QList<int>>();
    setSourceModel(inner_);
    connect(inner_, &QAbstractItemModel::rowsAboutToBeInserted, this, &HLTableProxyModel::innerRowsAboutToBeInserted);
    connect(inner_, &QAbstractItemModel::rowsInserted, this, &HLTableProxyModel::innerRowsInserted);
    connect(inner_, &QAbstractItemModel::rowsAboutToBeRemoved, this, &HLTableProxyModel::innerRowsAboutToBeRemoved);
    connect(inner_, &QAbstractItemModel::rowsRemoved, this, &HLTableProxyModel::innerRowsRemoved);
    connect(inner_, &QAbstractItemModel::layoutAboutToBeChanged, this, &HLTableProxyModel::innerLayoutAboutToBeChanged);
    connect(inner_, &QAbstractItemModel::layoutChanged, this, &HLTableProxyModel::innerLayoutChanged);
    // The inner model never moves rows (its sort is a layout change); a
    // move from elsewhere is taken as one too.
    connect(inner_, &QAbstractItemModel::rowsAboutToBeMoved, this, [this] {
        innerLayoutAboutToBeChanged({}, QAbstractItemModel::NoLayoutChangeHint);
    });
    connect(inner_, &QAbstractItemModel::rowsMoved, this,
            [this] { innerLayoutChanged({}, QAbstractItemModel::NoLayoutChangeHint); });
    connect(inner_, &QAbstractItemModel::dataChanged, this, &HLTableProxyModel::innerDataChanged);
    connect(inner_, &QAbstractItemModel::headerDataChanged, this, &QAbstractItemModel::headerDataChanged);
    connect(inner_, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
    connect(inner_, &QAbstractItemModel::modelReset, this, [this] {
        // The window is taken before the reset ends, because views ask for the row count as soon
        // as it does.
        windowFor(inner_->rowCount(), shownFirst_, shownCount_);
        endResetModel();
    });
    // Columns are the inner model's own.
    connect(inner_, &QAbstractItemModel::columnsAboutToBeInserted, this,
            [this](const QModelIndex &parent, int first, int last) {
                // Columns are never windowed, so their numbers pass through unchanged; changes
                // below a nested parent are dropped because this model is flat.
                if (!parent.isValid())
                    beginInsertColumns({}, first, last);
            });
    connect(inner_, &QAbstractItemModel::columnsInserted, this, [this](const QModelIndex &parent) {
        if (!parent.isValid())
            endInsertColumns();
    });
    connect(inner_, &QAbstractItemModel::columnsAboutToBeRemoved, this,
            [this](const QModelIndex &parent, int first, int last) {
                if (!parent.isValid())
                    beginRemoveColumns({}, first, last);
            });
    connect(inner_, &QAbstractItemModel::columnsRemoved, this, [this](const QModelIndex &parent) {
        if (!parent.isValid())
            endRemoveColumns();
    });
    connect(inner_, &HLTableSortFilterProxyModel::countChanged, this, &HLTableProxyModel::updateNumberOfPage);
    // A new filter can leave the current page past the end, so the view goes back to the first.
    connect(inner_, &HLTableSortFilterProxyModel::beginInvalidateFilter, this, [this] { setCurrentPage(1); });
    // getSelection() answers in rows of the shown page, so its result can change whenever rows
    // move, even if the selected data rows stay the same.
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
        // Drops every connection from the old source to this object, so setting the same source
        // again does not connect the handlers twice.
        disconnect(previous, nullptr, this, nullptr);
    }
    if (auto *model = qobject_cast<QAbstractItemModel *>(source)) {
        // Connected before inner_ is given the source. Qt runs slots in connection order, so
        // connections that inner_ makes in the call below run after the selection has been
        // renumbered.
        connect(model, &QAbstractItemModel::rowsRemoved, this, &HLTableProxyModel::processDataRowRemoved);
        connect(model, &QAbstractItemModel::rowsInserted, this, &HLTableProxyModel::processDataRowInsert);
        connect(model, &QAbstractItemModel::rowsMoved, this, &HLTableProxyModel::processDataRowMoved);
        connect(model, &QAbstractItemModel::modelReset, this, &HLTableProxyModel::processDataModelReset);
    }
    inner_->setSource(source);
    // The stored numbers are rows of the old source and mean nothing in the new one.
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
    // Counts the rows in the window, not all the rows of inner_.
    setCount(rowCount());
    inner_->updateSortRole();
}

void HLTableProxyModel::setElementsInPage(int elements) {
    if (elements == elementsInPage_)
        return;
    elementsInPage_ = elements;
    emit elementsInPageChanged();
    if (pagingEnabled_) {
        // The page count comes first because it may pull currentPage_ back into range, and the
        // window is computed from that page.
        updateNumberOfPage();
        updateFilter();
    }
}

void HLTableProxyModel::setCurrentPage(int page) {
    if (page == currentPage_)
        return;
    // The page is not checked against numberOfPage_; windowFor() gives an empty window for a page
    // out of range.
    currentPage_ = page;
    emit currentPageChanged();
    updateFilter();
}

void HLTableProxyModel::setNumberOfPage(int pages) {
    if (pages == numberOfPage_)
        return;
    numberOfPage_ = pages;
    int page = currentPage_;
    // Keeps the page within 1 and the page count: page 5 of a table shrunk to 3 pages becomes 3,
    // and with 0 pages it becomes 1. The field is written directly, so the window is not rebuilt
    // here; setElementsInPage() and setPagingEnabled() do that afterwards with updateFilter().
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
    // Pages count from 1 and rows from 0: with 10 elements, page 2 covers rows 10 to 19.
    return (currentPage_ - 1) * elementsInPage_ <= row && row < currentPage_ * elementsInPage_;
}

void HLTableProxyModel::updateNumberOfPage() {
    if (!pagingEnabled_) {
        setNumberOfPage(0);
        return;
    }
    // Avoids dividing by zero. The single page reported is empty, as windowFor() then gives no
    // rows.
    if (elementsInPage_ == 0) {
        setNumberOfPage(1);
        return;
    }
    // A double keeps the fraction for rounding up: 21 rows at 10 a page give 2.1, so 3 pages.
    const double rows = inner_->rowCount();
    setNumberOfPage(static_cast<int>(std::ceil(rows / elementsInPage_)));
}

void HLTableProxyModel::updateFilter() {
    // No inner rows were added or removed, so a delta of 0 leaves the inner row numbers as they
    // are and only the window moves.
    refreshWindow(0, 0);
}

void HLTableProxyModel::windowFor(int innerRows, int &first, int &count) const {
    if (!pagingEnabled_) {
        first = 0;
        count = innerRows;
        return;
    }
    // Computed in 64 bits, as page times size can exceed an int. With 25 rows and 10 a page, page
    // 3 spans 20 to 30, cut to first 20 and count 5; page 4 starts at 30, so first is held at 25
    // and count is 0.
    const long long begin = static_cast<long long>(currentPage_ - 1) * elementsInPage_;
    const long long end = begin + elementsInPage_;
    const long long from = std::max<long long>(begin, 0);
    const long long to = std::min<long long>(end, innerRows);
    first = static_cast<int>(std::min<long long>(from, innerRows));
    count = to > from ? static_cast<int>(to - from) : 0;
}

// Moves the window and carries persistent indexes along. The delta is the number of inner rows
// already inserted at changeFirst, or removed if negative, so that indexes made before the change
// can be renumbered.
void HLTableProxyModel::refreshWindow(int changeFirst, int delta) {
    int newFirst = 0;
    int newCount = 0;
    windowFor(inner_->rowCount(), newFirst, newCount);
    emit layoutAboutToBeChanged();
    // Read after the signal, since listeners may create persistent indexes in answer to it.
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex &index : from) {
        // Goes through the old window to an inner row, so shownFirst_ must not be updated until
        // after the loop. With the window at 10 and 2 rows inserted at 5, shown row 3 is inner 13,
        // then 15, and becomes shown row 5.
        int innerRow = shownFirst_ + index.row();
        if (delta > 0 && innerRow >= changeFirst)
            innerRow += delta;
        else if (delta < 0 && innerRow >= changeFirst)
            innerRow = innerRow < changeFirst - delta ? -1 : innerRow + delta;
        const int row = innerRow - newFirst;
        // Rows that were removed or fell outside the new window get an invalid index, which ends
        // their persistent index.
        to.append(innerRow >= 0 && row >= 0 && row < newCount ? createIndex(row, index.column()) : QModelIndex());
    }
    shownFirst_ = newFirst;
    shownCount_ = newCount;
    changePersistentIndexList(from, to);
    emit layoutChanged();
}

void HLTableProxyModel::innerRowsAboutToBeInserted(const QModelIndex &parent, int first, int last) {
    // Without paging, inner and shown row numbers are equal and the change can be passed on as it
    // is. The flag is kept so that the end call matches the begin call, even if paging is switched
    // in between.
    forwarding_ = !parent.isValid() && !pagingEnabled_;
    if (forwarding_)
        beginInsertRows({}, first, last);
}

void HLTableProxyModel::innerRowsInserted(const QModelIndex &parent, int first, int last) {
    if (parent.isValid())
        return;
    if (forwarding_) {
        forwarding_ = false;
        shownFirst_ = 0;
        // Updated before endInsertRows(), whose signal makes views read the new row count.
        shownCount_ = inner_->rowCount();
        endInsertRows();
        // A change among the first rows is also given as a new layout, on
        // which views rebuild at once and stay at the top.
        if (first <= currentPage_ * elementsInPage_ - 1)
            refreshWindow(0, 0);
        return;
    }
    const int lastOnPage = currentPage_ * elementsInPage_ - 1;
    int newFirst = 0;
    int newCount = 0;
    windowFor(inner_->rowCount(), newFirst, newCount);
    // An insertion before the page leaves the window's numbers alone but pushes other rows into
    // it, hence the first test. One behind a full page is skipped: with 10 a page on page 1,
    // inserting at row 12 changes nothing shown.
    if (first <= lastOnPage || newFirst != shownFirst_ || newCount != shownCount_)
        refreshWindow(first, last - first + 1);
}

void HLTableProxyModel::innerRowsAboutToBeRemoved(const QModelIndex &parent, int first, int last) {
    forwarding_ = !parent.isValid() && !pagingEnabled_;
    if (forwarding_)
        beginRemoveRows({}, first, last);
}

void HLTableProxyModel::innerRowsRemoved(const QModelIndex &parent, int first, int last) {
    if (parent.isValid())
        return;
    if (forwarding_) {
        forwarding_ = false;
        shownFirst_ = 0;
        shownCount_ = inner_->rowCount();
        endRemoveRows();
        // A change among the first rows is also given as a new layout, on
        // which views rebuild at once and stay at the top.
        if (first <= currentPage_ * elementsInPage_ - 1)
            refreshWindow(0, 0);
        return;
    }
    const int lastOnPage = currentPage_ * elementsInPage_ - 1;
    int newFirst = 0;
    int newCount = 0;
    windowFor(inner_->rowCount(), newFirst, newCount);
    // The same test as for insertion, with a negative delta; inner_ has already dropped the rows,
    // so its row count is the new one.
    if (first <= lastOnPage || newFirst != shownFirst_ || newCount != shownCount_)
        refreshWindow(first, -(last - first + 1));
}

void HLTableProxyModel::innerLayoutAboutToBeChanged(const QList<QPersistentModelIndex> &,
                                                    QAbstractItemModel::LayoutChangeHint hint) {
    emit layoutAboutToBeChanged({}, hint);
    // Each shown index is paired with a persistent one in inner_, which inner_ itself updates
    // while sorting. innerLayoutChanged() reads the new places from those.
    layoutIndexes_ = persistentIndexList();
    layoutInnerIndexes_.clear();
    layoutInnerIndexes_.reserve(layoutIndexes_.size());
    for (const QModelIndex &index : qAsConst(layoutIndexes_))
        layoutInnerIndexes_.append(QPersistentModelIndex(mapToSource(index)));
}

void HLTableProxyModel::innerLayoutChanged(const QList<QPersistentModelIndex> &,
                                           QAbstractItemModel::LayoutChangeHint hint) {
    // The window comes first because mapFromSource() subtracts shownFirst_. A row sorted onto
    // another page maps to an invalid index.
    windowFor(inner_->rowCount(), shownFirst_, shownCount_);
    QModelIndexList to;
    to.reserve(layoutIndexes_.size());
    for (const QPersistentModelIndex &inner : qAsConst(layoutInnerIndexes_))
        to.append(mapFromSource(inner));
    changePersistentIndexList(layoutIndexes_, to);
    layoutIndexes_.clear();
    layoutInnerIndexes_.clear();
    emit layoutChanged({}, hint);
}

void HLTableProxyModel::innerDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                         const QVector<int> &roles) {
    if (topLeft.parent().isValid())
        return;
    // Cuts the change to the window: for rows 10 to 19 shown and inner rows 5 to 12 changed, 10 to
    // 12 remain and are sent as 0 to 2.
    const int first = std::max(topLeft.row(), shownFirst_);
    const int last = std::min(bottomRight.row(), shownFirst_ + shownCount_ - 1);
    if (first > last)
        return;
    emit dataChanged(index(first - shownFirst_, topLeft.column()), index(last - shownFirst_, bottomRight.column()),
                     roles);
}

QModelIndex HLTableProxyModel::index(int row, int column, const QModelIndex &parent) const {
    if (parent.isValid() || row < 0 || row >= shownCount_ || column < 0 || column >= columnCount())
        return {};
    return createIndex(row, column);
}

QModelIndex HLTableProxyModel::parent(const QModelIndex &) const {
    return {};
}

QModelIndex HLTableProxyModel::sibling(int row, int column, const QModelIndex &idx) const {
    return idx.isValid() ? index(row, column) : QModelIndex();
}

int HLTableProxyModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : shownCount_;
}

int HLTableProxyModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : inner_->columnCount();
}

bool HLTableProxyModel::hasChildren(const QModelIndex &parent) const {
    return !parent.isValid() && shownCount_ > 0 && columnCount() > 0;
}

// The source here is inner_, not the data model; mapRowToSource() and mapRowFromSource() make the
// second step.
QModelIndex HLTableProxyModel::mapToSource(const QModelIndex &proxyIndex) const {
    if (!proxyIndex.isValid() || proxyIndex.model() != this)
        return {};
    return inner_->index(shownFirst_ + proxyIndex.row(), proxyIndex.column());
}

QModelIndex HLTableProxyModel::mapFromSource(const QModelIndex &sourceIndex) const {
    if (!sourceIndex.isValid() || sourceIndex.model() != inner_ || sourceIndex.parent().isValid())
        return {};
    return index(sourceIndex.row() - shownFirst_, sourceIndex.column());
}

int HLTableProxyModel::mapRowToSource(int row) const {
    // A row outside the window has an invalid index here, and setSelection() ignores a negative
    // result.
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
    for (int sourceRow : selection_.rows()) {
        const int row = mapRowFromSource(sourceRow);
        // Selected rows that are not on the shown page are left out, yet they stay in selection_
        // and return with their page.
        if (row != -1)
            rows.append(row);
    }
    return QVariant::fromValue(rows);
}

QVariant HLTableProxyModel::getSelectionSource() const {
    return QVariant::fromValue(selection_.rows());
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
        // Keeps a row from being stored twice, and selecting it again sends no signal.
        if (selection_.contains(rowIndex))
            return;
        selection_.append(rowIndex);
    } else {
        selection_.remove(rowIndex);
    }
    emit selectionChanged();
}

void HLTableProxyModel::processDataRowInsert(const QModelIndex &, int first, int last) {
    selection_.shiftFrom(first, last - first + 1);
}

void HLTableProxyModel::processDataRowRemoved(const QModelIndex &, int first, int last) {
    // Row by row from the first, each one removed told on its own.
    for (int row : selection_.within(first, last)) {
        selection_.remove(row);
        emit selectionChanged();
    }
    // Shifted after the removal, so only surviving rows are renumbered: removing rows 2 to 4
    // passes 2 and -3.
    selection_.shiftFrom(first, -(last - first + 1));
}

void HLTableProxyModel::processDataRowMoved(const QModelIndex &parent, int first, int last,
                                            const QModelIndex &destination, int row) {
    // Only a flat model's rows are selected.
    if (parent.isValid() || destination.isValid())
        return;
    const int moved = last - first + 1;
    selection_.transform([=](int selected) {
        // The destination is the row before which the block lands, numbered as before the move.
        // Moving 2 to 3 before 6 turns 2 into 2 + 6 - 3 - 1 = 4 and 3 into 5, while 4 and 5 drop
        // by 2 to fill the gap.
        if (row > last) {
            if (selected >= first && selected <= last)
                return selected + row - last - 1;
            if (selected > last && selected < row)
                return selected - moved;
        } else if (row < first) {
            if (selected >= first && selected <= last)
                return selected - (first - row);
            if (selected >= row && selected < first)
                return selected + moved;
        }
        return selected;
    });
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
    // The inner model completes first, so the page count and window are taken from its rows
    // afterwards.
    inner_->componentComplete();
    if (pagingEnabled_) {
        updateNumberOfPage();
        updateFilter();
    }
}

}  // namespace hlcomponents
