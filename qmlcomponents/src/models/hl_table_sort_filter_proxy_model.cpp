#include "hl_table_sort_filter_proxy_model.h"
#include "variant_order.h"

#include <QChar>
#include <QDate>
#include <QDateTime>
#include <QTime>

#include <algorithm>

namespace hlcomponents {

namespace {

// What the table view writes for an empty search text: a star on each side.
const QString kNoFilter = QStringLiteral("**");

bool isNoFilter(const QRegExp &expression) {
    return expression.isEmpty() || expression.pattern() == kNoFilter;
}

// The case-folded code units QString::compare(..., Qt::CaseInsensitive)
// compares: a low surrogate after a high one stands for the folded code
// point of the pair.
QVector<uint> foldedKey(const QString &text) {
    QVector<uint> key;
    key.reserve(text.size());
    uint last = 0;
    for (const QChar ch : text) {
        uint c = ch.unicode();
        if (ch.isLowSurrogate() && QChar::isHighSurrogate(last))
            c = QChar::surrogateToUcs4(static_cast<ushort>(last), ch.unicode());
        last = ch.unicode();
        key.append(QChar::toCaseFolded(c));
    }
    return key;
}

}  // namespace

HLTableSortFilterProxyModel::HLTableSortFilterProxyModel(QObject *parent) : QSortFilterProxyModel(parent) {
    setDynamicSortFilter(true);
    connect(this, &QAbstractItemModel::rowsInserted, this, &HLTableSortFilterProxyModel::countChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &HLTableSortFilterProxyModel::countChanged);
    connect(this, &QAbstractItemModel::modelReset, this, &HLTableSortFilterProxyModel::countChanged);
    connect(this, &HLTableSortFilterProxyModel::countChanged, this, &HLTableSortFilterProxyModel::updateSortRole);
}

int HLTableSortFilterProxyModel::count() const {
    return rowCount();
}

QObject *HLTableSortFilterProxyModel::source() const {
    return sourceModel();
}

void HLTableSortFilterProxyModel::setSource(QObject *source) {
    setSourceModel(qobject_cast<QAbstractItemModel *>(source));
}

void HLTableSortFilterProxyModel::setSortRole(const QByteArray &role) {
    if (role == sortRole_)
        return;
    sortRole_ = role;
    if (completed_) {
        const int key = roleKey(role);
        QSortFilterProxyModel::setSortRole(key >= 0 ? key : Qt::UserRole);
    }
    emit sortRoleChanged();
}

void HLTableSortFilterProxyModel::setSectionRole(const QByteArray &role) {
    if (role == sectionRole_)
        return;
    sectionRole_ = role;
    if (completed_)
        sectionRoleKey_ = roleKey(role);
    emit sectionRoleChanged();
}

void HLTableSortFilterProxyModel::setSortOrder(Qt::SortOrder order) {
    // A whole sort compares each row's values many times over: take them
    // from the model once.
    const QAbstractItemModel *model = sourceModel();
    const bool sorted = dynamicSortFilter() && sortColumn() == 0 && QSortFilterProxyModel::sortOrder() == order;
    if (model && !sorted) {
        int role = roleKey(sortRole_);
        if (role < 1)
            role = Qt::DisplayRole;
        const int rows = model->rowCount();
        sortValues_.resize(rows);
        sectionValues_.resize(sectionRoleKey_ >= 0 ? rows : 0);
        for (int row = 0; row < rows; ++row) {
            const QModelIndex cell = model->index(row, 0);
            sortValues_[row] = cell.data(role);
            if (sectionRoleKey_ >= 0)
                sectionValues_[row] = cell.data(sectionRoleKey_);
        }
        sortValuesCached_ = true;
        sortKeysFolded_ = sortCaseSensitivity() == Qt::CaseInsensitive && !isSortLocaleAware();
        if (sortKeysFolded_) {
            foldedSortKeys_.resize(rows);
            for (int row = 0; row < rows; ++row) {
                if (sortValues_.at(row).userType() == QMetaType::QString)
                    foldedSortKeys_[row] = foldedKey(sortValues_.at(row).toString());
            }
        }
    }
    sort(0, order);
    sortValuesCached_ = false;
    sortKeysFolded_ = false;
    sortValues_.clear();
    sectionValues_.clear();
    foldedSortKeys_.clear();
    emit sortOrderChanged();
}

QString HLTableSortFilterProxyModel::filterString() const {
    return filterRegExp().pattern();
}

void HLTableSortFilterProxyModel::setFilterString(const QString &filter) {
    emit beginInvalidateFilter();
    setFilterRegExp(QRegExp(filter, filterCaseSensitivity(), filterRegExp().patternSyntax()));
}

HLTableSortFilterProxyModel::FilterSyntax HLTableSortFilterProxyModel::filterSyntax() const {
    return static_cast<FilterSyntax>(filterRegExp().patternSyntax());
}

void HLTableSortFilterProxyModel::setFilterSyntax(FilterSyntax syntax) {
    emit beginInvalidateFilter();
    setFilterRegExp(QRegExp(filterRegExp().pattern(), filterCaseSensitivity(),
                            static_cast<QRegExp::PatternSyntax>(syntax)));
}

void HLTableSortFilterProxyModel::setSectionSortOrder(Qt::SortOrder order) {
    if (order == sectionSortOrder_)
        return;
    sectionSortOrder_ = order;
    emit sectionSortOrderChanged();
}

void HLTableSortFilterProxyModel::addFilterRole(const QByteArray &role) {
    if (role.isEmpty() || filterRoles_.contains(role))
        return;
    emit beginInvalidateFilter();
    filterRoles_.append(role);
    invalidateFilter();
}

void HLTableSortFilterProxyModel::removeFilterRole(const QByteArray &role) {
    emit beginInvalidateFilter();
    if (role.isEmpty())
        return;
    filterRoles_.removeAll(role);
    invalidateFilter();
}

void HLTableSortFilterProxyModel::setHeaderFilterRole(const QByteArray &role, const QString &filter) {
    emit beginInvalidateFilter();
    headerFilters_.insert(role, filter);
    invalidateFilter();
}

void HLTableSortFilterProxyModel::removeHeaderFilterRole(const QByteArray &role) {
    emit beginInvalidateFilter();
    headerFilters_.remove(role);
    invalidateFilter();
}

int HLTableSortFilterProxyModel::roleKeyIn(const QHash<int, QByteArray> &roles, const QByteArray &role) {
    for (auto it = roles.cbegin(); it != roles.cend(); ++it) {
        if (it.value() == role)
            return it.key();
    }
    return -1;
}

int HLTableSortFilterProxyModel::roleKey(const QByteArray &role) const {
    return roleKeyIn(roleNames(), role);
}

void HLTableSortFilterProxyModel::updateSortRole() {
    if (!completed_ || sortRole_.isEmpty())
        return;
    const int key = roleKey(sortRole_);
    if (key >= 0 && key != QSortFilterProxyModel::sortRole())
        QSortFilterProxyModel::setSortRole(key);
}

void HLTableSortFilterProxyModel::componentComplete() {
    completed_ = true;
    if (sortRole_.isEmpty()) {
        QSortFilterProxyModel::setSortRole(Qt::UserRole);
    } else {
        const int key = roleKey(sortRole_);
        if (key >= 0)
            QSortFilterProxyModel::setSortRole(key);
    }
    if (sectionRole_.isEmpty()) {
        sectionRoleKey_ = -1;
    } else {
        const int key = roleKey(sectionRole_);
        if (key >= 0)
            sectionRoleKey_ = key;
    }
    emit countChanged();
}

QHash<int, QByteArray> HLTableSortFilterProxyModel::roleNames() const {
    const QAbstractItemModel *model = sourceModel();
    return model ? model->roleNames() : QHash<int, QByteArray>();
}

bool HLTableSortFilterProxyModel::isVariantLessThan(const QVariant &left, const QVariant &right,
                                                    Qt::CaseSensitivity cs, bool localeAware) {
    if (!left.isValid())
        return false;
    if (!right.isValid())
        return true;
    return typedValueLess(left, right, cs, localeAware);
}

bool HLTableSortFilterProxyModel::lessThan(const QModelIndex &left, const QModelIndex &right) const {
    const Qt::CaseSensitivity cs = sortCaseSensitivity();
    const bool localeAware = isSortLocaleAware();
    if (sortValuesCached_ && !left.parent().isValid() && left.column() == 0 && right.column() == 0
        && left.row() < sortValues_.size() && right.row() < sortValues_.size()) {
        if (sectionRoleKey_ >= 0) {
            const QVariant &leftSection = sectionValues_.at(left.row());
            const QVariant &rightSection = sectionValues_.at(right.row());
            if (leftSection != rightSection) {
                const bool less = isVariantLessThan(leftSection, rightSection, cs, localeAware);
                return sectionSortOrder_ != QSortFilterProxyModel::sortOrder() ? !less : less;
            }
        }
        const QVariant &leftValue = sortValues_.at(left.row());
        const QVariant &rightValue = sortValues_.at(right.row());
        if (sortKeysFolded_ && leftValue.userType() == QMetaType::QString
            && rightValue.userType() == QMetaType::QString) {
            const QVector<uint> &leftKey = foldedSortKeys_.at(left.row());
            const QVector<uint> &rightKey = foldedSortKeys_.at(right.row());
            return std::lexicographical_compare(leftKey.cbegin(), leftKey.cend(), rightKey.cbegin(), rightKey.cend());
        }
        return isVariantLessThan(leftValue, rightValue, cs, localeAware);
    }
    if (sectionRoleKey_ >= 0) {
        const QVariant leftSection = left.data(sectionRoleKey_);
        const QVariant rightSection = right.data(sectionRoleKey_);
        if (leftSection != rightSection) {
            const bool less = isVariantLessThan(leftSection, rightSection, cs, localeAware);
            return sectionSortOrder_ != QSortFilterProxyModel::sortOrder() ? !less : less;
        }
    }
    int role = roleKey(sortRole_);
    if (role < 1)
        role = Qt::DisplayRole;
    return isVariantLessThan(left.data(role), right.data(role), cs, localeAware);
}

bool HLTableSortFilterProxyModel::acceptsRow(const QAbstractItemModel *model, int sourceRow,
                                             const QModelIndex &sourceParent, const QRegExp &filter,
                                             const QByteArrayList &filterRoles,
                                             const QMap<QByteArray, QString> &headerFilters,
                                             bool skipEmptyPatterns) {
    if (headerFilters.isEmpty() && isNoFilter(filter))
        return true;
    if (!model)
        return false;
    const QModelIndex cell = model->index(sourceRow, 0, sourceParent);
    const QHash<int, QByteArray> roles = model->roleNames();
    bool found = false;
    for (auto it = roles.cbegin(); it != roles.cend(); ++it) {
        const QString text = cell.data(it.key()).toString();
        const auto header = headerFilters.constFind(it.value());
        if (header != headerFilters.cend()) {
            const QRegExp expression(header.value(), filter.caseSensitivity(), filter.patternSyntax());
            if (!(skipEmptyPatterns && isNoFilter(expression)) && expression.indexIn(text) == -1)
                return false;
        }
        if (!found && filterRoles.contains(it.value()))
            found = (skipEmptyPatterns && isNoFilter(filter)) || filter.indexIn(text) != -1;
    }
    return found;
}

bool HLTableSortFilterProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const {
    return acceptsRow(sourceModel(), sourceRow, sourceParent, filterRegExp(), filterRoles_, headerFilters_, true);
}

}  // namespace hlcomponents
