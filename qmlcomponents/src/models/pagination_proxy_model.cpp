/*
 * Shows one page of a model at a time. The application's model feeds an inner model, made anew for
 * each source, which is handed the sort, filter and check calls; this proxy then accepts just the
 * inner rows that fall within the current page. The count and the number of pages therefore
 * describe the inner model's rows, not those on the page. Changes in them are announced through a
 * single-shot timer, and the forwarding setters have no effect until a source model is set.
 */
#include "pagination_proxy_model.h"

#include <QQmlEngine>

#include <cmath>

namespace hlcomponents {

PaginationProxyModel::PaginationProxyModel(std::chrono::milliseconds countDelay, QObject *parent)
    : QSortFilterProxyModel(parent), countTimer_(new QTimer(this)) {
    countTimer_->setSingleShot(true);
    countTimer_->setInterval(countDelay);
    // Starting a running timer restarts it, so a burst of inserts and removals ends in one
    // timeout, `countDelay` after the last of them.
    connect(countTimer_, &QTimer::timeout, this, &PaginationProxyModel::onCountChangedTimerTimeout);
}

void PaginationProxyModel::setSourceModel(QAbstractItemModel *model) {
    beginResetModel();
    // Taken while `inner_` is still the old model, for the comparison below. On the first call
    // there is none and the page count is 0, so pagesCountChanged follows even for an empty
    // source, which has 1 page.
    const int oldCount = count();
    const int oldPages = pagesCount();
    SortFilterProxyModel *previous = inner_;

    auto *inner = new SortFilterProxyModel(this);
    connect(inner, &QAbstractItemModel::rowsInserted, countTimer_, qOverload<>(&QTimer::start));
    connect(inner, &QAbstractItemModel::rowsRemoved, countTimer_, qOverload<>(&QTimer::start));
    connect(inner, &QAbstractItemModel::modelReset, countTimer_, qOverload<>(&QTimer::start));
    // The inner model's row snapshots and hidden selections need the engine.
    if (QQmlContext *context = QQmlEngine::contextForObject(this))
        QQmlEngine::setContextForObject(inner, context);
    inner_ = inner;
    QSortFilterProxyModel::setSourceModel(inner);
    // The window counts rows of the inner model: rows inserted or removed
    // there move others across the page's bounds.
    connect(inner, &QAbstractItemModel::rowsInserted, this, &PaginationProxyModel::invalidateFilter);
    // These two connections come after the base class has made its own to the inner model, and
    // slots run in the order of connection: the base has taken the rows in or out by the time the
    // window is filtered again.
    connect(inner, &QAbstractItemModel::rowsRemoved, this, &PaginationProxyModel::invalidateFilter);
    inner->setSourceModel(model);
    if (completed_)
        inner->componentComplete();
    // Filling the inner model may have started the timer. With the count recorded here, that
    // timeout finds no difference and does not announce the same change twice.
    lastCount_ = inner->count();

    if (count() != oldCount)
        emit countChanged();
    if (pagesCount() != oldPages)
        emit pagesCountChanged();
    // Deleted from the event loop, once the base class has already let go of it for the new inner
    // model.
    if (previous)
        previous->deleteLater();
    endResetModel();
}

int PaginationProxyModel::count() const {
    return inner_ ? inner_->count() : 0;
}

// Never less than 1, so page 1 exists even without rows or with paging off. A last page partly
// filled counts as a page: 25 rows at 10 a page give 2.5, rounded up to 3.
int PaginationProxyModel::pagesFor(int rows, int size) {
    if (rows < 1 || size < 1)
        return 1;
    return static_cast<int>(std::ceil(double(rows) / size));
}

int PaginationProxyModel::pagesCount() const {
    if (!inner_)
        return 0;
    return pagesFor(inner_->rowCount(), pageSize_);
}

// Pages count from 1. A page outside 1 to pagesCount() is ignored and the current one stays.
void PaginationProxyModel::setCurrentPage(int page) {
    if (!inner_ || page == currentPage_ || page <= 0 || page > pagesCount())
        return;
    currentPage_ = page;
    invalidateFilter();
    emit currentPageChanged();
}

void PaginationProxyModel::setPageSize(int size) {
    if (size == pageSize_)
        return;
    if (!inner_) {
        pageSize_ = size;
        emit pageSizeChanged();
        return;
    }
    const int rows = inner_->rowCount();
    const int oldPages = pagesFor(rows, pageSize_);
    const int newPages = pagesFor(rows, size);
    pageSize_ = size;
    // The page count can stay the same while the window moves: 25 rows make 3 pages at 10 and at
    // 12 a page, but page 2 then starts at row 12 instead of 10.
    if (oldPages == newPages) {
        invalidateFilter();
        emit pageSizeChanged();
    } else if (newPages < currentPage_) {
        // The current page would lie past the end, so the last page takes its place: 45 rows on
        // page 5 of 10 each, changed to 20 each, leave 3 pages and page 3. It is set before
        // filtering, so that the window is worked out once from both new values, and before the
        // signals, so that listeners read a settled state.
        currentPage_ = newPages;
        invalidateFilter();
        emit pageSizeChanged();
        emit pagesCountChanged();
        emit currentPageChanged();
    } else {
        invalidateFilter();
        emit pageSizeChanged();
        emit pagesCountChanged();
    }
}

bool PaginationProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex &) const {
    // A page size of zero or less turns paging off and shows all the inner rows.
    if (pageSize_ <= 0)
        return true;
    // Page 3 at 10 a page accepts rows 20 to 29. The product is taken in 64 bits because a large
    // page size could overflow an int.
    const qint64 start = qint64(pageSize_) * (currentPage_ - 1);
    return start <= sourceRow && sourceRow < start + pageSize_;
}

void PaginationProxyModel::onCountChangedTimerTimeout() {
    // Rows added and removed again within the delay leave the count as it was, and nothing is
    // announced.
    if (!inner_ || inner_->count() == lastCount_)
        return;
    emit countChanged();
    const int oldCount = lastCount_;
    lastCount_ = inner_->count();
    if (pageSize_ >= 1 && pagesFor(oldCount, pageSize_) != pagesFor(lastCount_, pageSize_))
        emit pagesCountChanged();
}

QByteArray PaginationProxyModel::sortRole() const {
    return inner_ ? inner_->sortRole() : QByteArray();
}

void PaginationProxyModel::setSortRole(const QByteArray &role) {
    if (inner_)
        inner_->setSortRole(role);
}

void PaginationProxyModel::setSortOrder(Qt::SortOrder order) {
    if (inner_)
        inner_->setSortOrder(order);
}

QByteArray PaginationProxyModel::filterRole() const {
    return inner_ ? inner_->filterRole() : QByteArray();
}

void PaginationProxyModel::setFilterRole(const QByteArray &role) {
    if (!inner_)
        return;
    inner_->setFilterRole(role);
    // Another filter renumbers the inner rows, so the window has to be applied again: with 10 a
    // page, a row that moves from 12 to 4 goes from page 2 to page 1.
    invalidateFilter();
}

QString PaginationProxyModel::filterString() const {
    return inner_ ? inner_->filterString() : QString();
}

void PaginationProxyModel::setFilterString(const QString &filter) {
    if (!inner_)
        return;
    inner_->setFilterString(filter);
    invalidateFilter();
}

SortFilterProxyModel::FilterSyntax PaginationProxyModel::filterSyntax() const {
    return inner_ ? inner_->filterSyntax() : SortFilterProxyModel::RegExp;
}

void PaginationProxyModel::setFilterSyntax(SortFilterProxyModel::FilterSyntax syntax) {
    if (!inner_)
        return;
    inner_->setFilterSyntax(syntax);
    invalidateFilter();
}

// The row goes to the inner model as given, here and in the other calls that take one. It counts
// across all pages: the first row of page 2 at 10 a page is 10, not 0.
QVariant PaginationProxyModel::data(int row, const QString &role) const {
    return inner_ ? inner_->data(row, role) : QVariant();
}

QVariantMap PaginationProxyModel::itemData(int row) const {
    return inner_ ? inner_->itemData(row) : QVariantMap();
}

bool PaginationProxyModel::setData(int row, const QVariant &data, const QString &role) {
    return inner_ && inner_->setData(row, data, role);
}

bool PaginationProxyModel::setItemData(int row, const QVariantMap &data) {
    return inner_ && inner_->setItemData(row, data);
}

bool PaginationProxyModel::removeRow(int row) {
    return inner_ && inner_->removeRow(row);
}

void PaginationProxyModel::check(int row) {
    if (inner_)
        inner_->check(row);
}

void PaginationProxyModel::uncheck(int row) {
    if (inner_)
        inner_->uncheck(row);
}

void PaginationProxyModel::checkAll() {
    if (inner_)
        inner_->checkAll();
}

void PaginationProxyModel::uncheckAll() {
    if (inner_)
        inner_->uncheckAll();
}

QList<int> PaginationProxyModel::checked() {
    return inner_ ? inner_->checked() : QList<int>();
}

QList<QString> PaginationProxyModel::filters(const QString &role) {
    return inner_ ? inner_->filters(role) : QList<QString>();
}

void PaginationProxyModel::setFilterStrings(const QVariantMap &filterStrings) {
    if (!inner_)
        return;
    inner_->setFilterStrings(filterStrings);
    invalidateFilter();
}

void PaginationProxyModel::setDate(const QDateTime &minDate, const QDateTime &maxDate) {
    if (inner_)
        inner_->setDate(minDate, maxDate);
    invalidateFilter();
}

QHash<int, QByteArray> PaginationProxyModel::roleNames() const {
    return inner_ ? inner_->roleNames() : QHash<int, QByteArray>();
}

void PaginationProxyModel::classBegin() {
    if (inner_)
        inner_->classBegin();
}

void PaginationProxyModel::componentComplete() {
    // Remembered for setSourceModel(), which completes an inner model made after this point
    // itself.
    completed_ = true;
    if (inner_) {
        inner_->componentComplete();
        // Completing the inner model may change its rows; this count becomes the one the next
        // timeout compares with.
        lastCount_ = inner_->count();
    }
}

}  // namespace hlcomponents
