/*
 * Decides which source rows a view sees and in what order, and passes edits and named calls on to
 * the source. The base class calls filterAcceptsRow() for each source row it considers and
 * lessThan() for each pair it sorts; both read state left by the setters, so a setter stores its
 * value before it triggers a new filter run. Role names pass through roleKey(), which needs the
 * source's role table. Selections are held as string maps rather than indexes, and they hide rows
 * by matching the map that sourceSnapshot() builds.
 */
#include "sort_filter_proxy_model.h"
#include "variant_order.h"

#include <QDate>
#include <QJSEngine>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QQmlEngine>
#include <QTime>

#include <cmath>
#include <limits>

namespace hlcomponents {

namespace {

// Qt date format used to parse the two default bounds in the constructor, so their text must keep
// to this layout.
const char kDateFormat[] = "dd.MM.yyyy hh:mm:ss";

bool isMap(const QVariant &value) {
    return value.userType() == QMetaType::QVariantMap;
}

// A date cell: a map whose "type" holds a date-time.
bool dateOf(const QVariantMap &cell, QDateTime *dateTime) {
    // The type must be exactly a date-time: a date held as text is not converted, and the cell is
    // then filtered by its "text" entry. The output argument is written only when the result is
    // true.
    const QVariant type = cell.value(QStringLiteral("type"));
    if (type.userType() != QMetaType::QDateTime)
        return false;
    *dateTime = type.toDateTime();
    return true;
}

void sourceNotSet() {
    qDebug("Source model is not set");
}

void cannotInvoke(const char *method) {
    qDebug("Cannot invoke \"%s\" method on source model", method);
}

}  // namespace

// Wires the object to itself. Inserts, removals and resets of the proxy's own rows raise
// countChanged, a new page size runs the filter again, and the four navigation signals act as
// requests: emitting one calls switchToPage(), which does the range check, so stepping back from
// page 1 asks for page 0 and is refused.
SortFilterProxyModel::SortFilterProxyModel(QObject *parent)
    : QSortFilterProxyModel(parent),
      maxDate_(QDateTime::fromString(QStringLiteral("01.01.2200 00:00:00"), QLatin1String(kDateFormat))),
      minDate_(QDateTime::fromString(QStringLiteral("01.01.1900 00:00:00"), QLatin1String(kDateFormat))) {
    connect(this, &QAbstractItemModel::rowsInserted, this, &SortFilterProxyModel::countChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &SortFilterProxyModel::countChanged);
    connect(this, &QAbstractItemModel::modelReset, this, &SortFilterProxyModel::countChanged);
    connect(this, &SortFilterProxyModel::pageSizeChanged, this, &SortFilterProxyModel::invalidateFilter);
    connect(this, &SortFilterProxyModel::toStartPage, this, [this] { switchToPage(1); });
    connect(this, &SortFilterProxyModel::toEndPage, this, [this] { switchToPage(pagesCount()); });
    connect(this, &SortFilterProxyModel::toPrevPage, this, [this] { switchToPage(currentPage_ - 1); });
    connect(this, &SortFilterProxyModel::toNextPage, this, [this] { switchToPage(currentPage_ + 1); });
}

void SortFilterProxyModel::setSelectedItems(const QVariantList &items) {
    if (items == selectedItems_)
        return;
    selectedItems_ = items;
    emit selectedItemsChanged();
}

void SortFilterProxyModel::setPageSize(int size) {
    if (size == pageSize_)
        return;
    pageSize_ = size;
    emit pageSizeChanged();
}

// The name is kept at once, but is turned into a role number only after componentComplete(). QML
// sets properties in no order to rely on, so the source, which supplies the role table, may not be
// there yet.
void SortFilterProxyModel::setSortRole(const QByteArray &role) {
    sortRole_ = role;
    if (completed_)
        applyRoles();
}

void SortFilterProxyModel::setFilterRole(const QByteArray &role) {
    filterRole_ = role;
    if (completed_)
        applyRoles();
}

// Turns both stored names into the numbers the base class works with. An unknown name gives -1 and
// leaves the previous number in force. The filter code here looks its role up by name, so what the
// second base call adds is a new filter run when the number changes.
void SortFilterProxyModel::applyRoles() {
    const int sortKey = roleKey(sortRole_);
    if (sortKey >= 0)
        QSortFilterProxyModel::setSortRole(sortKey);
    const int filterKey = roleKey(filterRole_);
    if (filterKey >= 0)
        QSortFilterProxyModel::setFilterRole(filterKey);
}

void SortFilterProxyModel::componentComplete() {
    completed_ = true;
    applyRoles();
}

// Sorting starts here: until sort() has been given a column, the base class keeps the source
// order, and setting a sort role alone moves no row.
void SortFilterProxyModel::setSortOrder(Qt::SortOrder order) {
    sort(0, order);
}

QString SortFilterProxyModel::filterString() const {
    return filterRegExp().pattern();
}

// Builds a new expression from the new pattern and the present case sensitivity and syntax,
// because setFilterRegExp() replaces all three together. setFilterSyntax() does the reverse and
// keeps the pattern, so the two can be set in either order.
void SortFilterProxyModel::setFilterString(const QString &filter) {
    setFilterRegExp(QRegExp(filter, filterCaseSensitivity(), filterRegExp().patternSyntax()));
}

SortFilterProxyModel::FilterSyntax SortFilterProxyModel::filterSyntax() const {
    return static_cast<FilterSyntax>(filterRegExp().patternSyntax());
}

void SortFilterProxyModel::setFilterSyntax(FilterSyntax syntax) {
    setFilterRegExp(QRegExp(filterRegExp().pattern(), filterCaseSensitivity(),
                            static_cast<QRegExp::PatternSyntax>(syntax)));
}

void SortFilterProxyModel::setElementsCount(int count) {
    elementsCount_ = count;
    emit elementsCountChanged();
}

int SortFilterProxyModel::pagesCount() const {
    // No page size gives no page count; every page switch is then refused.
    if (pageSize_ == 0)
        return 0;
    // Dividing as double lets a part page count as a page: 25 elements at 10 a page give ceil(2.5)
    // = 3. The initial values, -1 and -1, give 1. The limit matters for the lowest int divided by
    // -1, which is one more than an int can hold and could not be cast.
    const double pages = std::ceil(double(elementsCount_) / pageSize_);
    return pages > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(pages);
}

// Refuses a page silently, without currentPageChanged, when there is no source, when it is already
// the current one, or when it lies outside 1 to pagesCount().
void SortFilterProxyModel::switchToPage(int page) {
    const QAbstractItemModel *model = sourceModel();
    if (!model || page == currentPage_ || page <= 0 || page > pagesCount())
        return;
    // Must be stored before invalidateFilter(), since filterAcceptsRow() works out the page window
    // from it.
    currentPage_ = page;
    if (elementsCount_ == -1) {
        invalidateFilter();
        emit currentPageChanged();
        return;
    }
    // The last source row of a full page, in 64 bits because the product can pass the int range.
    // Page 2 at 10 a page ends at row 19: with 40 elements in all, 20 loaded rows are enough to
    // refilter, while 10 loaded rows lead to downloadPage(2).
    const qint64 last = qint64(page) * pageSize_ - 1;
    const int loaded = model->rowCount();
    if (last < loaded && last < elementsCount_)
        invalidateFilter();
    else if (loaded <= elementsCount_)
        emit downloadPage(currentPage_);
    emit currentPageChanged();
}

// Both bounds are exclusive, so a date equal to either one is rejected. An invalid bound leaves
// its side open.
bool SortFilterProxyModel::getDateRole(const QDateTime &dateTime) const {
    return (!minDate_.isValid() || minDate_ < dateTime) && (!maxDate_.isValid() || dateTime < maxDate_);
}

bool SortFilterProxyModel::isLessThan(const QVariant &left, const QVariant &right, Qt::CaseSensitivity cs,
                                      bool localeAware) {
    if (!right.isValid())
        return true;
    switch (left.userType()) {
    case QMetaType::UnknownType:
        return false;
    case QMetaType::Char:
        return left.toChar() < right.toChar();
    // Map cells are ordered by their "text" entries through a second call of this function. A
    // right value that is not a map converts to an empty one, so its "text" is invalid and the
    // test at the top decides.
    case QMetaType::QVariantMap:
        return isLessThan(left.toMap().value(QStringLiteral("text")), right.toMap().value(QStringLiteral("text")), cs,
                          localeAware);
    default:
        return typedValueLess(left, right, cs, localeAware);
    }
}

bool SortFilterProxyModel::lessThan(const QModelIndex &left, const QModelIndex &right) const {
    const QAbstractItemModel *model = sourceModel();
    if (!model)
        return true;
    // The qualified call is needed: the sortRole() of this class returns the name, while data()
    // takes the number set by applyRoles().
    const int role = QSortFilterProxyModel::sortRole();
    return isLessThan(model->data(left, role), model->data(right, role), sortCaseSensitivity(), isSortLocaleAware());
}

// Searches the source's role table by value. The result is -1 for an unknown name or when there is
// no source, and callers must test for it before using it as a role.
int SortFilterProxyModel::roleKey(const QByteArray &role) const {
    const QHash<int, QByteArray> roles = roleNames();
    for (auto it = roles.cbegin(); it != roles.cend(); ++it) {
        if (it.value() == role)
            return it.key();
    }
    return -1;
}

QHash<int, QByteArray> SortFilterProxyModel::roleNames() const {
    const QAbstractItemModel *model = sourceModel();
    return model ? model->roleNames() : QHash<int, QByteArray>();
}

// Every role of the row as text, keyed by role name. It must stay the same shape as what get()
// builds, because itemSelected() stores the one and filterAcceptsRow() compares it with the other;
// a change to the conversion in only one of them would stop selected rows from being hidden.
QVariantMap SortFilterProxyModel::sourceSnapshot(int sourceRow, const QModelIndex &sourceParent) const {
    QVariantMap snapshot;
    const QModelIndex cell = sourceModel()->index(sourceRow, 0, sourceParent);
    const QHash<int, QByteArray> roles = roleNames();
    for (auto it = roles.cbegin(); it != roles.cend(); ++it)
        snapshot.insert(QString::fromUtf8(it.value()), cell.data(it.key()).toString());
    return snapshot;
}

bool SortFilterProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const {
    if (pageSize_ > 0) {
        // The window is cut from source row numbers, before the other filters and regardless of
        // sorting. Page 2 at 10 a page covers source rows 10 to 19, so a page shows fewer than 10
        // rows when a later test rejects some. A page size of 0 or less skips the window.
        const qint64 first = qint64(currentPage_ - 1) * pageSize_;
        if (sourceRow < first || sourceRow >= first + pageSize_)
            return false;
    }
    // Rows are matched by content, so several rows with the same text in every role are hidden
    // together. The cheap tests come first, as a snapshot reads every role of the row.
    if (!includeSelected_ && !selectedItems_.isEmpty() && qmlEngine(this)) {
        const QVariant snapshot = sourceSnapshot(sourceRow, sourceParent);
        if (selectedItems_.contains(snapshot))
            return false;
    }
    const QModelIndex cell = sourceModel()->index(sourceRow, 0, sourceParent);
    // A non-empty set of per-role filters replaces the single filter; the two are not combined.
    if (!filterStrings_.isEmpty())
        return acceptsByFilterStrings(cell);
    return acceptsBySingleFilter(cell);
}

// The row must pass every entry that applies. An entry with an unknown role or an empty pattern is
// passed over.
bool SortFilterProxyModel::acceptsByFilterStrings(const QModelIndex &cell) const {
    if (!cell.isValid())
        return true;
    for (auto it = filterStrings_.cbegin(); it != filterStrings_.cend(); ++it) {
        const int role = roleKey(it.key().toUtf8());
        const QString pattern = it.value().toString();
        if (role < 0 || pattern.isEmpty())
            continue;
        QVariant value = cell.data(role);
        if (isMap(value)) {
            const QVariantMap map = value.toMap();
            QDateTime dateTime;
            // A date cell is tested against the date range and its pattern text is not compared,
            // but the pattern must be non-empty for the loop to get this far.
            if (dateOf(map, &dateTime)) {
                if (!getDateRole(dateTime))
                    return false;
                continue;
            }
            value = map.value(QStringLiteral("text"));
        }
        if (!value.toString().contains(pattern, Qt::CaseInsensitive))
            return false;
    }
    return true;
}

bool SortFilterProxyModel::acceptsBySingleFilter(const QModelIndex &cell) const {
    const QRegExp filter = filterRegExp();
    if (filter.isEmpty() || !cell.isValid())
        return true;
    // With no filter role, one matching role is enough to accept the row. Map cells are matched by
    // their "text" entry, and the date range plays no part in this branch.
    if (filterRole_.isEmpty()) {
        const QHash<int, QByteArray> roles = roleNames();
        for (auto it = roles.cbegin(); it != roles.cend(); ++it) {
            QVariant value = cell.data(it.key());
            if (isMap(value))
                value = value.toMap().value(QStringLiteral("text"));
            if (filter.indexIn(value.toString()) >= 0)
                return true;
        }
        return false;
    }
    const int role = roleKey(filterRole_);
    if (role < 0)
        return true;
    QVariant value = cell.data(role);
    if (isMap(value)) {
        const QVariantMap map = value.toMap();
        QDateTime dateTime;
        // As in the per-role filters, a date cell answers to the range instead of the expression,
        // which still has to be non-empty to reach this point.
        if (dateOf(map, &dateTime))
            return getDateRole(dateTime);
        value = map.value(QStringLiteral("text"));
    }
    return filter.indexIn(value.toString()) >= 0;
}

// Gives a script object with each role of the proxy row as text. Without a QML engine the result
// is undefined; for a row out of range it is an object with no properties.
QJSValue SortFilterProxyModel::get(int index) const {
    QJSEngine *engine = qmlEngine(this);
    if (!engine)
        return QJSValue();
    QJSValue object = engine->newObject();
    if (index < 0 || index >= count())
        return object;
    const QModelIndex cell = this->index(index, 0);
    const QHash<int, QByteArray> roles = roleNames();
    for (auto it = roles.cbegin(); it != roles.cend(); ++it)
        object.setProperty(QString::fromUtf8(it.value()), cell.data(it.key()).toString());
    return object;
}

void SortFilterProxyModel::refilterAndSort() {
    invalidateFilter();
    invalidate();
}

void SortFilterProxyModel::itemSelected(int index) {
    // The snapshot is taken before the refilter, after which the same index may stand for another
    // row.
    selectedItems_.append(get(index).toVariant().toMap());
    emit selectedItemsChanged();
    refilterAndSort();
}

// The index is a position in the list of selections, not a row of the model.
void SortFilterProxyModel::removeSelection(int index) {
    if (index >= 0 && index < selectedItems_.size())
        selectedItems_.removeAt(index);
    emit selectedItemsChanged();
    refilterAndSort();
}

void SortFilterProxyModel::removeAllSelections() {
    selectedItems_.clear();
    emit selectedItemsChanged();
    refilterAndSort();
}

QVariant SortFilterProxyModel::data(int row, const QString &role) const {
    const QModelIndex cell = index(row, 0);
    const int key = roleKey(role.toLatin1());
    if (!cell.isValid() || key < 0)
        return {};
    return cell.data(key);
}

// Unlike get(), this keeps the values' own types and leaves out roles whose value is invalid.
QVariantMap SortFilterProxyModel::itemData(int row) const {
    QVariantMap values;
    const QModelIndex cell = index(row, 0);
    if (!cell.isValid())
        return values;
    const QHash<int, QByteArray> roles = roleNames();
    for (auto it = roles.cbegin(); it != roles.cend(); ++it) {
        const QVariant value = cell.data(it.key());
        if (value.isValid())
            values.insert(QString::fromUtf8(it.value()), value);
    }
    return values;
}

bool SortFilterProxyModel::setData(int row, const QVariant &data, const QString &role) {
    const QModelIndex cell = index(row, 0);
    const int key = roleKey(role.toLatin1());
    if (!cell.isValid() || key < 0)
        return false;
    return setData(cell, data, key);
}

bool SortFilterProxyModel::setItemData(int row, const QVariantMap &data) {
    const QModelIndex cell = index(row, 0);
    if (!cell.isValid())
        return false;
    // A persistent index: a write may re-sort or re-filter the row away.
    const QPersistentModelIndex target(cell);
    // Entries are written one by one in key order and the first failure ends the loop; values
    // written before it stay in the source.
    for (auto it = data.cbegin(); it != data.cend(); ++it) {
        const int key = roleKey(it.key().toLatin1());
        if (key < 0 || !target.isValid() || !setData(target, it.value(), key))
            return false;
    }
    return true;
}

bool SortFilterProxyModel::removeRow(int row) {
    return removeRows(row, 1);
}

// The method is found by name at run time, so it must be a slot, signal or Q_INVOKABLE of the
// source with a matching parameter list; otherwise the failure is only logged. The direct
// connection makes the call finish before this returns. A proxy row that does not exist maps to an
// invalid index and reaches the source as -1.
void SortFilterProxyModel::forward(const char *method, const QModelIndex *row) {
    QAbstractItemModel *model = sourceModel();
    if (!model) {
        sourceNotSet();
        return;
    }
    const bool invoked =
        row ? QMetaObject::invokeMethod(model, method, Qt::DirectConnection, Q_ARG(int, mapToSource(*row).row()))
            : QMetaObject::invokeMethod(model, method, Qt::DirectConnection);
    if (!invoked)
        cannotInvoke(method);
}

void SortFilterProxyModel::check(int row) {
    // Without a source there is nothing to check, and nothing to report.
    if (!sourceModel())
        return;
    const QModelIndex cell = index(row, 0);
    forward("check", &cell);
}

void SortFilterProxyModel::uncheck(int row) {
    const QModelIndex cell = index(row, 0);
    forward("uncheck", &cell);
}

void SortFilterProxyModel::checkAll() {
    forward("checkAll", nullptr);
}

void SortFilterProxyModel::uncheckAll() {
    forward("uncheckAll", nullptr);
}

QList<int> SortFilterProxyModel::checked() {
    QList<int> rows;
    QAbstractItemModel *model = sourceModel();
    if (!model) {
        sourceNotSet();
        return rows;
    }
    // The return type is matched by name, so the source's method has to return exactly QList<int>.
    // The numbers are handed back as the source gives them, with no mapping to proxy rows.
    if (!QMetaObject::invokeMethod(model, "checked", Qt::DirectConnection, Q_RETURN_ARG(QList<int>, rows))) {
        cannotInvoke("checked");
        return {};
    }
    return rows;
}

QList<QString> SortFilterProxyModel::filters(const QString &role) {
    QList<QString> values;
    QAbstractItemModel *model = sourceModel();
    if (!model) {
        sourceNotSet();
        return values;
    }
    if (!QMetaObject::invokeMethod(model, "filters", Qt::DirectConnection, Q_RETURN_ARG(QList<QString>, values),
                                   Q_ARG(QString, role))) {
        cannotInvoke("filters");
        return {};
    }
    return values;
}

void SortFilterProxyModel::setFilterStrings(const QVariantMap &filterStrings) {
    filterStrings_ = filterStrings;
    invalidateFilter();
}

// Stores the bounds without running the filter. Call it before setFilterStrings(), which does run
// it, for the rows to be tested against the new range.
void SortFilterProxyModel::setDate(const QDateTime &minDate, const QDateTime &maxDate) {
    minDate_ = minDate;
    maxDate_ = maxDate;
}

}  // namespace hlcomponents
