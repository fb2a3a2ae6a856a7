/*
 * Filters a tree by a free-text pattern over chosen roles and by per-role header patterns, handing
 * the test of a row to the table model's shared acceptsRow(). Each setter changes one of the
 * filter's inputs and then has the base class filter again. Rows that come or go as a result reach
 * updateCount() through the model's own signals, which keeps the count property current.
 */
#include "hl_tree_filter_proxy_model.h"

#include "hl_table_sort_filter_proxy_model.h"

namespace hlcomponents {

HLTreeFilterProxyModel::HLTreeFilterProxyModel(QObject *parent) : QSortFilterProxyModel(parent) {
    connect(this, &QAbstractItemModel::rowsInserted, this, &HLTreeFilterProxyModel::updateCount);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &HLTreeFilterProxyModel::updateCount);
}

// Emits only on a real change, so an insert or removal deep in the tree, which leaves the number
// of top-level rows alone, stays silent.
void HLTreeFilterProxyModel::setCount(int count) {
    if (count == count_)
        return;
    count_ = count;
    emit countChanged();
}

void HLTreeFilterProxyModel::updateCount() {
    setCount(rowCount());
}

QObject *HLTreeFilterProxyModel::source() const {
    return sourceModel();
}

void HLTreeFilterProxyModel::setSource(QObject *source) {
    // An object that is not an item model casts to null and so clears the source. Setting a source
    // resets the model instead of inserting rows, hence the explicit recount.
    setSourceModel(qobject_cast<QAbstractItemModel *>(source));
    updateCount();
}

QString HLTreeFilterProxyModel::filterString() const {
    return filterRegExp().pattern();
}

void HLTreeFilterProxyModel::setFilterString(const QString &filter) {
    // The expression is rebuilt whole, so the case sensitivity and syntax in force have to be
    // carried over.
    setFilterRegExp(QRegExp(filter, filterCaseSensitivity(), filterRegExp().patternSyntax()));
    emit modelFiltered();
}

HLTreeFilterProxyModel::FilterSyntax HLTreeFilterProxyModel::filterSyntax() const {
    return static_cast<FilterSyntax>(filterRegExp().patternSyntax());
}

void HLTreeFilterProxyModel::setFilterSyntax(FilterSyntax syntax) {
    setFilterRegExp(QRegExp(filterRegExp().pattern(), filterCaseSensitivity(),
                            static_cast<QRegExp::PatternSyntax>(syntax)));
    emit modelFiltered();
}

void HLTreeFilterProxyModel::addFilterRole(const QByteArray &role) {
    if (role.isEmpty() || filterRoles_.contains(role))
        return;
    filterRoles_.append(role);
    invalidateFilter();
}

void HLTreeFilterProxyModel::removeFilterRole(const QByteArray &role) {
    if (role.isEmpty())
        return;
    filterRoles_.removeAll(role);
    invalidateFilter();
}

void HLTreeFilterProxyModel::setHeaderFilterRole(const QByteArray &role, const QString &filter) {
    // One pattern per role: a second call for the same role replaces the first.
    headerFilters_.insert(role, filter);
    invalidateFilter();
}

void HLTreeFilterProxyModel::removeHeaderFilterRole(const QByteArray &role) {
    headerFilters_.remove(role);
    invalidateFilter();
}

int HLTreeFilterProxyModel::roleKey(const QByteArray &role) const {
    return HLTableSortFilterProxyModel::roleKeyIn(roleNames(), role);
}

QHash<int, QByteArray> HLTreeFilterProxyModel::roleNames() const {
    const QAbstractItemModel *model = sourceModel();
    return model ? model->roleNames() : QHash<int, QByteArray>();
}

// Judges the row by its own values only. Unless the base class's recursive filtering is turned on,
// a matching child under a rejected parent stays hidden with it.
bool HLTreeFilterProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const {
    return HLTableSortFilterProxyModel::acceptsRow(sourceModel(), sourceRow, sourceParent, filterRegExp(),
                                                   filterRoles_, headerFilters_, false);
}

}  // namespace hlcomponents
