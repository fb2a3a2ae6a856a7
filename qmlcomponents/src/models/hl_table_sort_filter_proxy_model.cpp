/*
 * Sorts and filters the top-level rows of a source model and maps row numbers both ways. With
 * neither sort nor filter the mapping is only a row count. Otherwise rows_ holds the source row of
 * each shown row, and shownOf_ the shown row of each source row, -1 for a hidden one; the two must
 * change together. Property setters and the source's signals end in a change of this mapping,
 * passed on as row, layout or reset signals. A layout change saves the persistent indexes before
 * the mapping changes and restores them after.
 */
#include "hl_table_sort_filter_proxy_model.h"
#include "variant_order.h"

#include <QChar>
#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace hlcomponents {

namespace {

// What the table view writes for an empty search text: a star on each side.
const QString kNoFilter = QStringLiteral("**");

// Both forms count as no filter whatever the pattern syntax is, so the stars are never matched as
// an expression where this test is made first.
bool isNoFilter(const QRegExp &expression) {
    return expression.isEmpty() || expression.pattern() == kNoFilter;
}

// Writes the case-folded code units QString::compare(..., Qt::CaseInsensitive)
// compares, one for each unit of the text: a low surrogate after a high one stands for the folded code
// point of the pair. ASCII, the usual text, folds without a table look-up.
// Each unit is stored big-endian, so that memcmp() orders two keys as the
// units do.
void foldInto(const QString &text, uint *folded) {
    // Keeps the previous unit unfolded, since the surrogate tests need the raw value. For the pair
    // D801 DC00 the first unit is folded alone, and the second is stored as U+10428, the folded
    // form of U+10400.
    uint last = 0;
    for (const QChar ch : text) {
        uint c = ch.unicode();
        if (c < 0x80) {
            c = c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
        } else {
            if (ch.isLowSurrogate() && QChar::isHighSurrogate(last))
                c = QChar::surrogateToUcs4(static_cast<ushort>(last), ch.unicode());
            c = QChar::toCaseFolded(c);
        }
        *folded++ = qToBigEndian(c);
        last = ch.unicode();
    }
}

// Sorts rows stably by their folded keys (row r's units run from start[r] to
// start[r + 1] in `text`, big-endian): unit by unit, a key that is a prefix
// of another first. Each row first gets a number made of the units that
// follow what all the keys share (table rows often begin alike), so that
// most comparisons are one integer comparison; rows whose numbers are equal
// are compared whole. The order is that of comparing the keys whole.
void sortByFoldedKeys(QVector<int> &rows, const uint *text, const int *start, bool ascending) {
    if (rows.size() < 2)
        return;
    const auto wholeLess = [text, start](int a, int b) {
        const int aSize = start[a + 1] - start[a];
        const int bSize = start[b + 1] - start[b];
        const int order = std::memcmp(text + start[a], text + start[b],
                                      static_cast<size_t>(std::min(aSize, bSize)) * sizeof(uint));
        return order != 0 ? order < 0 : aSize < bSize;
    };
    // The units every key shares.
    const int first = rows.at(0);
    // Starts as the whole first key and only shrinks, so it never exceeds the size of a key
    // already seen. For "item 12", "item 7" and "item 130" it goes 7, 5, 5.
    int shared = start[first + 1] - start[first];
    for (int row : qAsConst(rows)) {
        const uint *a = text + start[first];
        const uint *b = text + start[row];
        const int n = std::min(shared, start[row + 1] - start[row]);
        if (std::memcmp(a, b, static_cast<size_t>(n) * sizeof(uint)) == 0) {
            shared = n;
            continue;
        }
        // memcmp() has found a difference within the first n units, so this loop stops before
        // either key ends.
        int i = 0;
        while (a[i] == b[i])
            ++i;
        shared = i;
        if (shared == 0)
            break;
    }
    // The next four units, 16 bits each (three of 21 bits when a folded
    // unit is beyond 16 bits); a key that ends early counts as followed by
    // zeros, which only its whole comparison tells from a real zero.
    constexpr int kUnits16 = 4;
    constexpr int kUnits21 = 3;
    bool wide = false;
    for (int row : qAsConst(rows)) {
        const int end = std::min(start[row] + shared + kUnits16, start[row + 1]);
        for (int i = start[row] + shared; i < end && !wide; ++i)
            wide = qFromBigEndian(text[i]) > 0xFFFF;
        if (wide)
            break;
    }
    // Four 16-bit units fill the 64-bit number; code points up to 0x10FFFF need 21 bits, so three
    // of them take 63. One wide unit switches the whole set, because numbers packed in different
    // widths cannot be compared with each other.
    const int units = wide ? kUnits21 : kUnits16;
    const int bits = wide ? 21 : 16;
    struct Keyed {
        quint64 key;
        int row;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(static_cast<size_t>(rows.size()));
    for (int row : qAsConst(rows)) {
        const int from = start[row] + shared;
        const int size = start[row + 1] - from;
        // The first unit lands in the highest bits, so integer order is unit order. After a shared
        // "item ", the rest "12" gives 0x0031003200000000 and "7" gives 0x0037000000000000, so
        // "item 12" comes before "item 7".
        quint64 key = 0;
        for (int i = 0; i < units; ++i)
            key = (key << bits) | (i < size ? qFromBigEndian(text[from + i]) : 0u);
        keyed.push_back({key, row});
    }
    if (ascending) {
        std::stable_sort(keyed.begin(), keyed.end(), [&wholeLess](const Keyed &a, const Keyed &b) {
            return a.key != b.key ? a.key < b.key : wholeLess(a.row, b.row);
        });
    } else {
        // Descending order swaps the operands instead of negating the result. Equal keys then
        // still compare false both ways, which std::stable_sort needs to leave such rows in the
        // order they came.
        std::stable_sort(keyed.begin(), keyed.end(), [&wholeLess](const Keyed &a, const Keyed &b) {
            return a.key != b.key ? b.key < a.key : wholeLess(b.row, a.row);
        });
    }
    for (int i = 0; i < rows.size(); ++i)
        rows[i] = keyed[static_cast<size_t>(i)].row;
}

}  // namespace

// These are this model's own signals, so source changes and filter changes alike report a new
// count. Each countChanged() also runs updateSortRole(), which looks up again a role name the
// source did not know earlier.
HLTableSortFilterProxyModel::HLTableSortFilterProxyModel(QObject *parent) : QAbstractProxyModel(parent) {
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

// An object that is not an item model casts to null and so leaves the table without a source.
void HLTableSortFilterProxyModel::setSource(QObject *source) {
    setSourceModel(qobject_cast<QAbstractItemModel *>(source));
}

// The name is stored before the number is set, because setSortRoleNumber() sorts at once and the
// comparisons look the role up by name. Before componentComplete() only the name is kept. A name
// the source does not know gives Qt::UserRole as the number.
void HLTableSortFilterProxyModel::setSortRole(const QByteArray &role) {
    if (role == sortRole_)
        return;
    sortRole_ = role;
    if (completed_) {
        const int key = roleKey(role);
        setSortRoleNumber(key >= 0 ? key : Qt::UserRole);
    }
    emit sortRoleChanged();
}

// Starts no sort: the new key is used from the next comparison on.
void HLTableSortFilterProxyModel::setSectionRole(const QByteArray &role) {
    if (role == sectionRole_)
        return;
    sectionRole_ = role;
    if (completed_)
        sectionRoleKey_ = roleKey(role);
    emit sectionRoleChanged();
}

// Sorts by column 0 with the values cached by source row. sort() does the actual work and reaches
// the cache through sortRows() and lessThan().
void HLTableSortFilterProxyModel::setSortOrder(Qt::SortOrder order) {
    // A whole sort compares each row's values many times over: take them
    // from the model once.
    const QAbstractItemModel *model = sourceModel();
    // sort() returns at once for the same column and order, so reading all the values would be
    // wasted then.
    const bool sorted = sortColumn_ == 0 && sortOrder_ == order;
    if (model && !sorted) {
        // An unknown name (-1) and key 0 both end as Qt::DisplayRole. lessThan() picks its role in
        // the same way, and the two must agree or cached and uncached comparisons would order rows
        // differently.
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
        // Folded keys stand in only for a plain case-insensitive text comparison. A case-sensitive
        // or locale-aware sort compares the cached values through isVariantLessThan().
        sortKeysFolded_ = sortCaseSensitivity() == Qt::CaseInsensitive && !isSortLocaleAware();
        if (sortKeysFolded_) {
            // All the keys in one buffer: row r's runs from foldedStart_[r]
            // to foldedStart_[r + 1]; rows that are not texts have none.
            // A text folds to as many units as it has, so the runs are
            // laid out before any is folded.
            foldedStart_.resize(rows + 1);
            isText_.resize(rows);
            // For the values "Ab", 5 and "c" foldedStart_ becomes 0, 2, 2, 3: the number has an
            // empty run, and the extra last entry gives the last row an end like the others.
            int units = 0;
            for (int row = 0; row < rows; ++row) {
                const QVariant &value = sortValues_.at(row);
                foldedStart_[row] = units;
                isText_[row] = value.userType() == QMetaType::QString;
                if (isText_[row])
                    units += static_cast<const QString *>(value.constData())->size();
            }
            foldedStart_[rows] = units;
            foldedText_.resize(static_cast<size_t>(units));
            for (int row = 0; row < rows; ++row) {
                if (isText_[row])
                    foldInto(*static_cast<const QString *>(sortValues_.at(row).constData()),
                             foldedText_.data() + foldedStart_[row]);
            }
        }
    }
    sort(0, order);
    // The cache serves this one sort. Later inserts and data changes must compare the source's
    // present values, and nothing updates the cached ones.
    sortValuesCached_ = false;
    sortKeysFolded_ = false;
    sortValues_.clear();
    sectionValues_.clear();
    foldedText_ = {};
    foldedStart_ = {};
    isText_ = {};
    emit sortOrderChanged();
}

QString HLTableSortFilterProxyModel::filterString() const {
    return filterRegExp().pattern();
}

// beginInvalidateFilter() goes out while the old filter is still in force, before any row leaves
// or comes. A QRegExp carries pattern, case sensitivity and syntax together, so the other two are
// copied from the present state.
void HLTableSortFilterProxyModel::setFilterString(const QString &filter) {
    emit beginInvalidateFilter();
    setFilterRegExp(QRegExp(filter, filterCaseSensitivity(), filter_.patternSyntax()));
}

HLTableSortFilterProxyModel::FilterSyntax HLTableSortFilterProxyModel::filterSyntax() const {
    return static_cast<FilterSyntax>(filterRegExp().patternSyntax());
}

void HLTableSortFilterProxyModel::setFilterSyntax(FilterSyntax syntax) {
    emit beginInvalidateFilter();
    setFilterRegExp(QRegExp(filter_.pattern(), filterCaseSensitivity(),
                            static_cast<QRegExp::PatternSyntax>(syntax)));
}

// No sort starts here; lessThan() and cachedLess() read the section order at their next
// comparison.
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

// Replaces an earlier text for the same role. Header filters must all match in acceptsRow(), so
// each further role can only narrow the rows shown.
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

// The hash is keyed by number, so a name has to be searched for among the values. The result is -1
// when no role has that name.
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

// Runs on each count change, so it sorts only when the number really differs. A name the source
// does not know leaves the number as it is, unlike in setSortRole().
void HLTableSortFilterProxyModel::updateSortRole() {
    if (!completed_ || sortRole_.isEmpty())
        return;
    const int key = roleKey(sortRole_);
    if (key >= 0 && key != sortRoleNumber_)
        setSortRoleNumber(key);
}

// QML sets properties in no order to rely on, and a role name may arrive before the source does.
// The names are therefore turned into role numbers only here, once the declared properties are
// set.
void HLTableSortFilterProxyModel::componentComplete() {
    completed_ = true;
    if (sortRole_.isEmpty()) {
        setSortRoleNumber(Qt::UserRole);
    } else {
        const int key = roleKey(sortRole_);
        if (key >= 0)
            setSortRoleNumber(key);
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

// Invalid values sort after valid ones, and two invalid values count as equal. A descending sort
// swaps the operands, so there the invalid ones come first.
bool HLTableSortFilterProxyModel::isVariantLessThan(const QVariant &left, const QVariant &right,
                                                    Qt::CaseSensitivity cs, bool localeAware) {
    if (!left.isValid())
        return false;
    if (!right.isValid())
        return true;
    return typedValueLess(left, right, cs, localeAware);
}

// The cached twin of lessThan(), taking source row numbers. Both must apply the same rules in the
// same order, since rows sorted here are later compared with new rows by lessThan().
bool HLTableSortFilterProxyModel::cachedLess(int left, int right) const {
    const Qt::CaseSensitivity cs = sortCaseSensitivity();
    const bool localeAware = isSortLocaleAware();
    if (sectionRoleKey_ >= 0) {
        const QVariant &leftSection = sectionValues_.at(left);
        const QVariant &rightSection = sectionValues_.at(right);
        if (leftSection != rightSection) {
            // A descending sort has already swapped the operands, so a section order that differs
            // from the sort order is turned back here. With rows in sections A and B, sort
            // descending and sections ascending, "does A come first" arrives as B < A; that is
            // false, and the inversion makes it true.
            const bool less = isVariantLessThan(leftSection, rightSection, cs, localeAware);
            return sectionSortOrder_ != sortOrder_ ? !less : less;
        }
    }
    // A pair in which only one value is a text has no two keys to compare and falls through to the
    // value comparison.
    if (sortKeysFolded_ && isText_[left] && isText_[right]) {
        const int leftSize = foldedStart_[left + 1] - foldedStart_[left];
        const int rightSize = foldedStart_[right + 1] - foldedStart_[right];
        const int order = std::memcmp(foldedText_.data() + foldedStart_[left], foldedText_.data() + foldedStart_[right],
                                      static_cast<size_t>(std::min(leftSize, rightSize)) * sizeof(uint));
        return order != 0 ? order < 0 : leftSize < rightSize;
    }
    return isVariantLessThan(sortValues_.at(left), sortValues_.at(right), cs, localeAware);
}

// Answers in ascending terms; sortsBefore() swaps the operands for a descending sort. The section
// decides first, and the sort value only matters between rows of the same section.
bool HLTableSortFilterProxyModel::lessThan(const QModelIndex &left, const QModelIndex &right) const {
    const Qt::CaseSensitivity cs = sortCaseSensitivity();
    const bool localeAware = isSortLocaleAware();
    // The cache holds column 0 of top-level rows only, and the size tests keep a row beyond the
    // cached ones from being read out of range.
    if (sortValuesCached_ && !left.parent().isValid() && left.column() == 0 && right.column() == 0
        && left.row() < sortValues_.size() && right.row() < sortValues_.size())
        return cachedLess(left.row(), right.row());
    if (sectionRoleKey_ >= 0) {
        const QVariant leftSection = left.data(sectionRoleKey_);
        const QVariant rightSection = right.data(sectionRoleKey_);
        if (leftSection != rightSection) {
            const bool less = isVariantLessThan(leftSection, rightSection, cs, localeAware);
            return sectionSortOrder_ != sortOrder_ ? !less : less;
        }
    }
    int role = roleKey(sortRole_);
    if (role < 1)
        role = Qt::DisplayRole;
    return isVariantLessThan(left.data(role), right.data(role), cs, localeAware);
}

// Reads the cell in column 0 for each role of the model. Every header filter whose role exists
// must match its text, while the general filter needs a match in just one of the filter roles.
// Without the model a row is refused as soon as some filter is set.
bool HLTableSortFilterProxyModel::acceptsRow(const QAbstractItemModel *model, int sourceRow,
                                             const QModelIndex &sourceParent, const QRegExp &filter,
                                             const QByteArrayList &filterRoles,
                                             const QMap<QByteArray, QString> &headerFilters,
                                             bool skipEmptyPatterns) {
    // With nothing to match, the row is accepted before its data is read, and the list of filter
    // roles plays no part.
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
            // A header filter has only a text of its own; case sensitivity and syntax come from
            // the general filter.
            const QRegExp expression(header.value(), filter.caseSensitivity(), filter.patternSyntax());
            if (!(skipEmptyPatterns && isNoFilter(expression)) && expression.indexIn(text) == -1)
                return false;
        }
        // Once one filter role has matched, the others are not searched, but the loop goes on
        // because a later role may still fail its header filter.
        if (!found && filterRoles.contains(it.value()))
            found = (skipEmptyPatterns && isNoFilter(filter)) || filter.indexIn(text) != -1;
    }
    return found;
}

bool HLTableSortFilterProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const {
    return acceptsRow(sourceModel(), sourceRow, sourceParent, filter_, filterRoles_, headerFilters_, true);
}

// ---- mapping -------------------------------------------------------------

bool HLTableSortFilterProxyModel::filterActive() const {
    return !(headerFilters_.isEmpty() && isNoFilter(filter_));
}

// Looks at the requested sort column, not the effective one. A column the source lacks therefore
// still leads to a full mapping, which sortsBefore() then keeps in source order.
bool HLTableSortFilterProxyModel::isIdentity() const {
    return sortColumn_ < 0 && !filterActive();
}

// Gives -1 without a source and for a column the source does not have, such as column 0 of a model
// with no columns yet.
int HLTableSortFilterProxyModel::effectiveSortColumn() const {
    const QAbstractItemModel *model = sourceModel();
    return model && sortColumn_ >= 0 && sortColumn_ < model->columnCount() ? sortColumn_ : -1;
}

// The one ordering that placing, searching and checking rows share. Rows that compare equal give
// false in both directions, so their relative order is left to the caller's stable sort. Without a
// usable sort column the source order decides.
bool HLTableSortFilterProxyModel::sortsBefore(int a, int b) const {
    const int column = effectiveSortColumn();
    if (column < 0)
        return a < b;
    const QAbstractItemModel *model = sourceModel();
    const QModelIndex left = model->index(a, column);
    const QModelIndex right = model->index(b, column);
    return sortOrder_ == Qt::AscendingOrder ? lessThan(left, right) : lessThan(right, left);
}

// Sorts source row numbers and leaves the mapping alone; a caller that passes rows_ has to reindex
// afterwards. Equal rows stay in the order they had in the vector.
void HLTableSortFilterProxyModel::sortRows(QVector<int> &rows) const {
    const QAbstractItemModel *model = sourceModel();
    // An effective column of 0 implies a source, so the pointer is valid where its rows are
    // counted. Values cached for a different number of rows are not used.
    if (sortValuesCached_ && effectiveSortColumn() == 0 && sortValues_.size() == model->rowCount()) {
        // A whole sort with each row's values at hand compares rows by
        // number, without a model index for each comparison.
        const bool ascending = sortOrder_ == Qt::AscendingOrder;
        const bool allTexts = sortKeysFolded_ && sectionRoleKey_ < 0
                              && std::all_of(rows.cbegin(), rows.cend(), [this](int row) { return isText_[row]; });
        if (allTexts) {
            // Only folded texts to compare: their keys alone decide.
            sortByFoldedKeys(rows, foldedText_.data(), foldedStart_.data(), ascending);
            return;
        }
        std::stable_sort(rows.begin(), rows.end(),
                         [this, ascending](int a, int b) { return ascending ? cachedLess(a, b) : cachedLess(b, a); });
        return;
    }
    std::stable_sort(rows.begin(), rows.end(), [this](int a, int b) { return sortsBefore(a, b); });
}

// Needs rows that are all shown. Comparing each changed row with its two neighbours is enough: a
// pair of neighbours that contains no changed row was in order already.
bool HLTableSortFilterProxyModel::needsReorder(const QVector<int> &sourceRows) const {
    const int last = rows_.size() - 1;
    return std::any_of(sourceRows.cbegin(), sourceRows.cend(), [this, last](int sourceRow) {
        const int row = shownOf_.at(sourceRow);
        return (row > 0 && sortsBefore(sourceRow, rows_.at(row - 1)))
               || (row < last && sortsBefore(rows_.at(row + 1), sourceRow));
    });
}

// The shift covers the time when the source and this model disagree on the row count. While source
// rows 3 and 4 are being removed, shiftFirst_ is 3 and shiftBy_ is 2, so shown row 3 reads source
// row 5.
int HLTableSortFilterProxyModel::sourceRowOf(int row) const {
    if (mapped_)
        return rows_.at(row);
    return row >= shiftFirst_ ? row + shiftBy_ : row;
}

// The inverse of sourceRowOf(). With a shift of 2 from row 3, source rows 3 and 4 give -1 and
// source row 5 gives 3. The sum is formed only after the first test passed, so the INT_MAX that
// stands for no shift cannot overflow.
int HLTableSortFilterProxyModel::rowOfSource(int sourceRow) const {
    if (mapped_)
        return sourceRow < shownOf_.size() ? shownOf_.at(sourceRow) : -1;
    int row = sourceRow;
    if (sourceRow >= shiftFirst_)
        row = sourceRow < shiftFirst_ + shiftBy_ ? -1 : sourceRow - shiftBy_;
    return row < count_ ? row : -1;
}

// Renews shownOf_ for the shown rows from `row` on, which an insert or removal in rows_ has moved.
// Rows that left rows_ are not touched, so their entries must be set to -1 by the caller.
void HLTableSortFilterProxyModel::reindexFrom(int row) {
    for (int i = row; i < rows_.size(); ++i)
        shownOf_[rows_.at(i)] = i;
}

// Turns the bare count into the two vectors without changing what is shown, so no signal is
// needed. The rows are copied while mapped_ is still false, because sourceRowOf() would otherwise
// read the vector being filled.
void HLTableSortFilterProxyModel::materialize() {
    if (mapped_)
        return;
    const QAbstractItemModel *model = sourceModel();
    rows_.resize(count_);
    for (int row = 0; row < count_; ++row)
        rows_[row] = sourceRowOf(row);
    shownOf_.fill(-1, model ? model->rowCount() : 0);
    mapped_ = true;
    count_ = 0;
    reindexFrom(0);
}

// Goes back to the bare count once it says the same as the vectors: no sort, no filter, no hidden
// row and each row at its own number. Any difference keeps the vectors, so what is shown never
// changes here.
void HLTableSortFilterProxyModel::dropMappingIfIdentity() {
    if (!mapped_ || !isIdentity() || rows_.size() != shownOf_.size())
        return;
    for (int row = 0; row < rows_.size(); ++row) {
        if (rows_.at(row) != row)
            return;
    }
    count_ = rows_.size();
    mapped_ = false;
    rows_.clear();
    shownOf_.clear();
}

// Reads the whole source anew and sends no signals, so callers wrap it in a reset or a layout
// change. Rows are collected in source order, and the stable sort then keeps equal rows in that
// order.
void HLTableSortFilterProxyModel::buildMapping() {
    rows_.clear();
    shownOf_.clear();
    shiftFirst_ = INT_MAX;
    shiftBy_ = 0;
    const QAbstractItemModel *model = sourceModel();
    const int rows = model ? model->rowCount() : 0;
    if (isIdentity()) {
        mapped_ = false;
        count_ = rows;
        return;
    }
    mapped_ = true;
    count_ = 0;
    rows_.reserve(rows);
    for (int row = 0; row < rows; ++row) {
        if (filterAcceptsRow(row, {}))
            rows_.append(row);
    }
    sortRows(rows_);
    shownOf_.fill(-1, rows);
    reindexFrom(0);
}

// New rows go after the rows they are not less than; a run of new rows that
// lands in one place comes in with one signal.
void HLTableSortFilterProxyModel::insertSourceRows(const QVector<int> &sourceRows, bool signal) {
    struct Run {
        int at;
        QVector<int> rows;
    };
    QVector<Run> runs;
    // Not set back between runs: the new rows arrive sorted, so a later one cannot belong before
    // the place already found. Unsorted input would end up in wrong places.
    int low = 0;
    int next = 0;
    while (next < sourceRows.size()) {
        Run run{0, {sourceRows.at(next)}};
        const int first = sourceRows.at(next++);
        int high = rows_.size() - 1;
        while (low <= high) {
            const int mid = (low + high) / 2;
            if (sortsBefore(first, rows_.at(mid)))
                high = mid - 1;
            else
                low = mid + 1;
        }
        run.at = low;
        for (; next < sourceRows.size(); ++next) {
            // The run ends at the first new row that belongs behind the shown row at the insert
            // position.
            if (low < rows_.size() && sortsBefore(rows_.at(low), sourceRows.at(next)))
                break;
            run.rows.append(sourceRows.at(next));
        }
        runs.append(run);
    }
    // Goes from the last run to the first, because each position was measured before any insert.
    // With source rows 10, 20, 30 shown in that order, new rows 12, 15 and 25 form a run at 1 and
    // a run at 2; inserting at 2 first leaves position 1 correct.
    for (auto run = runs.crbegin(); run != runs.crend(); ++run) {
        if (signal)
            beginInsertRows({}, run->at, run->at + run->rows.size() - 1);
        rows_.insert(run->at, run->rows.size(), 0);
        std::copy(run->rows.cbegin(), run->rows.cend(), rows_.begin() + run->at);
        reindexFrom(run->at);
        if (signal)
            endInsertRows();
    }
}

// Needs the full mapping; rows already hidden are passed over. With `signal` false the caller must
// have announced a layout change that covers the removal.
void HLTableSortFilterProxyModel::removeSourceRows(const QVector<int> &sourceRows, bool signal) {
    QVector<int> shown;
    shown.reserve(sourceRows.size());
    for (int sourceRow : sourceRows) {
        const int row = shownOf_.at(sourceRow);
        if (row >= 0)
            shown.append(row);
    }
    std::sort(shown.begin(), shown.end());
    // Runs of consecutive rows, removed from the last.
    int end = shown.size();
    // Taking the last run first keeps the earlier row numbers valid: for shown rows 2, 3 and 7,
    // row 7 goes first and then 2 to 3 in one signal.
    while (end > 0) {
        int begin = end - 1;
        while (begin > 0 && shown.at(begin - 1) == shown.at(begin) - 1)
            --begin;
        const int first = shown.at(begin);
        const int last = shown.at(end - 1);
        if (signal)
            beginRemoveRows({}, first, last);
        // Must come before the removal from rows_, which still tells which source rows are
        // leaving.
        for (int row = first; row <= last; ++row)
            shownOf_[rows_.at(row)] = -1;
        rows_.remove(first, last - first + 1);
        reindexFrom(first);
        if (signal)
            endRemoveRows();
        end = begin;
    }
}

// Pairs each open index with a persistent index in the source, which the source itself keeps on
// its row while rows move. Call it after layoutAboutToBeChanged(), since views may open indexes in
// answer to that signal, and before the mapping changes.
SavedIndexes HLTableSortFilterProxyModel::storePersistent() const {
    SavedIndexes saved;
    const QModelIndexList open = persistentIndexList();
    saved.reserve(open.size());
    for (const QModelIndex &index : open)
        saved.append({index, QPersistentModelIndex(mapToSource(index))});
    return saved;
}

// Maps each saved source index through the new mapping. An index whose row is now hidden or gone
// becomes invalid.
void HLTableSortFilterProxyModel::restorePersistent(const SavedIndexes &saved) {
    if (saved.isEmpty())
        return;
    QModelIndexList from;
    QModelIndexList to;
    from.reserve(saved.size());
    to.reserve(saved.size());
    for (const auto &pair : saved) {
        from.append(pair.first);
        to.append(mapFromSource(pair.second));
    }
    changePersistentIndexList(from, to);
}

// Reorders the shown rows as one layout change, without filtering again. Because rows_ is sorted
// from its present order, rows that compare equal keep their places relative to each other.
void HLTableSortFilterProxyModel::resortWhole() {
    const QList<QPersistentModelIndex> parents;
    emit layoutAboutToBeChanged(parents, QAbstractItemModel::VerticalSortHint);
    const SavedIndexes saved = storePersistent();
    if (!isIdentity())
        materialize();
    // Also reached when the sort has just been switched off: the rows then return to source order,
    // and the vectors can be dropped if no row is hidden.
    if (mapped_) {
        sortRows(rows_);
        reindexFrom(0);
        dropMappingIfIdentity();
    }
    restorePersistent(saved);
    emit layoutChanged(parents, QAbstractItemModel::VerticalSortHint);
}

// Compares the old and new sets of shown rows and signals only the difference, so views keep their
// state for the rows that stay. Without a source the filter is merely kept; setSourceModel()
// applies it when it builds the mapping.
void HLTableSortFilterProxyModel::filterChanged() {
    if (!sourceModel())
        return;
    if (!mapped_) {
        if (isIdentity())
            return;
        materialize();
    }
    QVector<int> leaving;
    for (int sourceRow : qAsConst(rows_)) {
        if (!filterAcceptsRow(sourceRow, {}))
            leaving.append(sourceRow);
    }
    QVector<int> coming;
    for (int sourceRow = 0; sourceRow < shownOf_.size(); ++sourceRow) {
        if (shownOf_.at(sourceRow) < 0 && filterAcceptsRow(sourceRow, {}))
            coming.append(sourceRow);
    }
    // insertSourceRows() needs its rows sorted, while `coming` was gathered in source order.
    if (!leaving.isEmpty() || !coming.isEmpty()) {
        removeSourceRows(leaving, true);
        sortRows(coming);
        insertSourceRows(coming, true);
    }
    dropMappingIfIdentity();
}

void HLTableSortFilterProxyModel::invalidateFilter() {
    filterChanged();
}

// Filters and sorts everything again within one layout change, whereas invalidateFilter() sends
// row inserts and removals.
void HLTableSortFilterProxyModel::invalidate() {
    emit layoutAboutToBeChanged();
    const SavedIndexes saved = storePersistent();
    buildMapping();
    restorePersistent(saved);
    emit layoutChanged();
}

// Asking for the present column and order again does nothing, so changed data does not get sorted
// by repeating the call.
void HLTableSortFilterProxyModel::sort(int column, Qt::SortOrder order) {
    if (column == sortColumn_ && order == sortOrder_)
        return;
    sortColumn_ = column;
    sortOrder_ = order;
    resortWhole();
}

// The comparisons find their role by name; this number serves to notice that the role has changed,
// and a new number sorts the table again.
void HLTableSortFilterProxyModel::setSortRoleNumber(int role) {
    if (role == sortRoleNumber_)
        return;
    sortRoleNumber_ = role;
    resortWhole();
}

void HLTableSortFilterProxyModel::setFilterRegExp(const QRegExp &filter) {
    filter_ = filter;
    filterChanged();
}

void HLTableSortFilterProxyModel::setFilterCaseSensitivity(Qt::CaseSensitivity cs) {
    if (cs == filter_.caseSensitivity())
        return;
    filter_.setCaseSensitivity(cs);
    filterChanged();
    emit filterCaseSensitivityChanged(cs);
}

void HLTableSortFilterProxyModel::setSortCaseSensitivity(Qt::CaseSensitivity cs) {
    if (cs == sortCaseSensitivity_)
        return;
    sortCaseSensitivity_ = cs;
    resortWhole();
    emit sortCaseSensitivityChanged(cs);
}

void HLTableSortFilterProxyModel::setSortLocaleAware(bool on) {
    if (on == sortLocaleAware_)
        return;
    sortLocaleAware_ = on;
    resortWhole();
    emit sortLocaleAwareChanged(on);
}

// ---- the application's model --------------------------------------------

void HLTableSortFilterProxyModel::setSourceModel(QAbstractItemModel *model) {
    // The reset spans the exchange of sources, and views ask again for everything once the new
    // mapping stands.
    beginResetModel();
    // The lambdas below are connected with this object as context, so this one call drops them
    // together with the member slots. Otherwise the old source would go on changing the mapping of
    // the new one.
    if (QAbstractItemModel *previous = sourceModel())
        disconnect(previous, nullptr, this, nullptr);
    QAbstractProxyModel::setSourceModel(model);
    if (model) {
        // Inserts are handled after the fact, because filtering and sorting need the new rows'
        // data. Removals are handled beforehand, while the leaving rows can still be read.
        connect(model, &QAbstractItemModel::rowsInserted, this, &HLTableSortFilterProxyModel::sourceRowsInserted);
        connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                &HLTableSortFilterProxyModel::sourceRowsAboutToBeRemoved);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &HLTableSortFilterProxyModel::sourceRowsRemoved);
        connect(model, &QAbstractItemModel::dataChanged, this, &HLTableSortFilterProxyModel::sourceDataChanged);
        connect(model, &QAbstractItemModel::headerDataChanged, this,
                &HLTableSortFilterProxyModel::sourceHeaderDataChanged);
        connect(model, &QAbstractItemModel::layoutAboutToBeChanged, this,
                [this](const QList<QPersistentModelIndex> &parents) { sourceLayoutAboutToBeChanged(parents); });
        connect(model, &QAbstractItemModel::layoutChanged, this, &HLTableSortFilterProxyModel::sourceLayoutChanged);
        // A move may reorder rows anywhere in a sorted table: a new layout.
        connect(model, &QAbstractItemModel::rowsAboutToBeMoved, this,
                [this](const QModelIndex &from, int, int, const QModelIndex &to) {
                    sourceLayoutAboutToBeChanged({QPersistentModelIndex(from), QPersistentModelIndex(to)});
                });
        connect(model, &QAbstractItemModel::rowsMoved, this, &HLTableSortFilterProxyModel::sourceLayoutChanged);
        connect(model, &QAbstractItemModel::columnsAboutToBeMoved, this,
                [this](const QModelIndex &from, int, int, const QModelIndex &to) {
                    sourceLayoutAboutToBeChanged({QPersistentModelIndex(from), QPersistentModelIndex(to)});
                });
        connect(model, &QAbstractItemModel::columnsMoved, this, &HLTableSortFilterProxyModel::sourceLayoutChanged);
        // Opens the reset that sourceReset() closes.
        connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
        connect(model, &QAbstractItemModel::modelReset, this, &HLTableSortFilterProxyModel::sourceReset);
        // Columns are the application's own.
        connect(model, &QAbstractItemModel::columnsAboutToBeInserted, this,
                [this](const QModelIndex &parent, int first, int last) {
                    if (!parent.isValid())
                        beginInsertColumns({}, first, last);
                });
        connect(model, &QAbstractItemModel::columnsInserted, this, [this](const QModelIndex &parent) {
            if (!parent.isValid())
                endInsertColumns();
        });
        connect(model, &QAbstractItemModel::columnsAboutToBeRemoved, this,
                [this](const QModelIndex &parent, int first, int last) {
                    if (!parent.isValid())
                        beginRemoveColumns({}, first, last);
                });
        connect(model, &QAbstractItemModel::columnsRemoved, this, [this](const QModelIndex &parent) {
            if (!parent.isValid())
                endRemoveColumns();
        });
        // A model deleted under the table leaves no rows.
        connect(model, &QObject::destroyed, this, [this] {
            // When destroyed() is sent, the item model part of the object is already gone, so the
            // state is cleared without asking it anything.
            mapped_ = false;
            rows_.clear();
            shownOf_.clear();
            count_ = 0;
        });
    }
    // A removal or layout change that the old source had begun will not be finished here, so its
    // marks must not reach the new source.
    removingFirst_ = removingLast_ = -1;
    layoutIgnored_ = false;
    layoutSaved_.clear();
    buildMapping();
    endResetModel();
}

// Runs when the source already holds the new rows, while this model has yet to announce them. Rows
// below the top level are ignored.
void HLTableSortFilterProxyModel::sourceRowsInserted(const QModelIndex &parent, int first, int last) {
    if (parent.isValid() || first < 0 || last < first)
        return;
    const int added = last - first + 1;
    if (!mapped_) {
        // An insert past the known end means that the count no longer matches the source, so
        // everything is read again.
        if (first > count_) {
            beginResetModel();
            buildMapping();
            endResetModel();
            return;
        }
        // Rows from `first` on stay where they are shown until the new
        // rows are counted.
        shiftFirst_ = first;
        // Set before beginInsertRows(), whose signal may lead views to read rows. With 2 rows
        // inserted at 1, shown row 1 is found at source row 3 until the count has grown.
        shiftBy_ = added;
        beginInsertRows({}, first, last);
        count_ += added;
        // The shift ends before endInsertRows(), so that whoever answers rowsInserted() already
        // sees the final mapping.
        shiftFirst_ = INT_MAX;
        shiftBy_ = 0;
        endInsertRows();
        return;
    }
    if (first > shownOf_.size()) {
        beginResetModel();
        buildMapping();
        endResetModel();
        return;
    }
    // Both vectors take on the source's new numbering before any filtering or sorting, since the
    // comparisons read the source by these numbers. The new rows count as hidden until
    // insertSourceRows() places them.
    shownOf_.insert(first, added, -1);
    for (int &sourceRow : rows_) {
        if (sourceRow >= first)
            sourceRow += added;
    }
    QVector<int> accepted;
    for (int sourceRow = first; sourceRow <= last; ++sourceRow) {
        if (filterAcceptsRow(sourceRow, {}))
            accepted.append(sourceRow);
    }
    sortRows(accepted);
    insertSourceRows(accepted, true);
}

void HLTableSortFilterProxyModel::sourceRowsAboutToBeRemoved(const QModelIndex &parent, int first, int last) {
    if (parent.isValid() || first < 0 || last < first)
        return;
    // Marks the rows as leaving, so that a data change reported before they are gone does not
    // bring them back.
    removingFirst_ = first;
    removingLast_ = last;
    if (!mapped_) {
        const int lastShown = std::min(last, count_ - 1);
        if (first > lastShown)
            return;
        beginRemoveRows({}, first, lastShown);
        // The rows after them are still further down in the application's
        // model until it has removed them.
        count_ -= lastShown - first + 1;
        shiftFirst_ = first;
        shiftBy_ = lastShown - first + 1;
        endRemoveRows();
        return;
    }
    // Only the shown rows are taken out now. The source numbers of the others stay as they are
    // until sourceRowsRemoved(), because the source still holds the leaving rows.
    QVector<int> leaving;
    for (int sourceRow : qAsConst(rows_)) {
        if (sourceRow >= first && sourceRow <= last)
            leaving.append(sourceRow);
    }
    removeSourceRows(leaving, true);
}

// The shown rows left when the removal was announced, so normally only the numbering is brought in
// line and nothing is signalled.
void HLTableSortFilterProxyModel::sourceRowsRemoved(const QModelIndex &parent, int first, int last) {
    if (parent.isValid() || first < 0 || last < first)
        return;
    removingFirst_ = removingLast_ = -1;
    if (!mapped_) {
        shiftFirst_ = INT_MAX;
        shiftBy_ = 0;
        return;
    }
    last = std::min(last, shownOf_.size() - 1);
    if (first > last)
        return;
    const int removed = last - first + 1;
    // The remaining entries keep their values, as they are shown rows and those do not move here;
    // only their source positions close up.
    shownOf_.remove(first, removed);
    if (rows_.size() > shownOf_.size()) {
        // The application reported changes that do not add up.
        beginResetModel();
        buildMapping();
        endResetModel();
        return;
    }
    // Source rows behind the gap move up: after rows 3 and 4 are removed, an entry 7 becomes 5.
    for (int &sourceRow : rows_) {
        if (sourceRow > last)
            sourceRow -= removed;
    }
}

// A data change can hide a row, show it, move it or merely alter it. Without a mapping the change
// passes straight through, cut to the known rows. Otherwise each source row goes into one list and
// the lists are handled in turn, each step leaving the shown rows in order for the next.
void HLTableSortFilterProxyModel::sourceDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                                    const QVector<int> &roles) {
    if (!topLeft.isValid() || !bottomRight.isValid() || topLeft.parent().isValid())
        return;
    if (!mapped_) {
        const int first = topLeft.row();
        const int last = std::min(bottomRight.row(), count_ - 1);
        if (first <= last)
            emit dataChanged(index(first, topLeft.column()), index(last, bottomRight.column()), roles);
        return;
    }
    QVector<int> leaving;
    QVector<int> coming;
    QVector<int> changed;
    QVector<int> resort;
    const int sortColumn = effectiveSortColumn();
    // Decided by column alone; `roles` is not consulted. Without an effective sort column the test
    // is false, because -1 lies before any valid column.
    const bool sortChanged = sortColumn >= topLeft.column() && sortColumn <= bottomRight.column();
    const int last = std::min(bottomRight.row(), shownOf_.size() - 1);
    for (int sourceRow = topLeft.row(); sourceRow <= last; ++sourceRow) {
        if (shownOf_.at(sourceRow) >= 0) {
            if (!filterAcceptsRow(sourceRow, {}))
                leaving.append(sourceRow);
            else if (sortChanged)
                resort.append(sourceRow);
            else
                changed.append(sourceRow);
        } else if ((sourceRow < removingFirst_ || sourceRow > removingLast_) && filterAcceptsRow(sourceRow, {})) {
            coming.append(sourceRow);
        }
    }
    // Leaving rows go first, since their changed values would upset the comparisons with
    // neighbours in needsReorder().
    removeSourceRows(leaving, true);
    if (!resort.isEmpty()) {
        // If each row still fits its place, no layout change is sent and only the new values are
        // reported.
        if (needsReorder(resort)) {
            const QList<QPersistentModelIndex> parents{QPersistentModelIndex()};
            emit layoutAboutToBeChanged(parents, QAbstractItemModel::VerticalSortHint);
            const SavedIndexes saved = storePersistent();
            // All the changed rows are taken out before one is put back, because the binary search
            // in insertSourceRows() needs the remaining rows in order. The layout change stands
            // for both steps, hence no row signals.
            removeSourceRows(resort, false);
            sortRows(resort);
            insertSourceRows(resort, false);
            restorePersistent(saved);
            emit layoutChanged(parents, QAbstractItemModel::VerticalSortHint);
        }
        // A layout change says only that rows moved; views still have to hear of the new values.
        changed += resort;
    }
    if (!changed.isEmpty()) {
        // One signal spans all the changed rows at their present places and may include unchanged
        // ones between them: changes at shown rows 2 and 9 are reported as 2 to 9.
        int first = INT_MAX;
        int lastShown = -1;
        for (int sourceRow : qAsConst(changed)) {
            const int row = shownOf_.at(sourceRow);
            first = std::min(first, row);
            lastShown = std::max(lastShown, row);
        }
        if (lastShown >= 0)
            emit dataChanged(index(first, topLeft.column()), index(lastShown, bottomRight.column()), roles);
    }
    // Comes last, when the shown rows are in order again and the insert positions can be searched
    // for.
    if (!coming.isEmpty()) {
        sortRows(coming);
        insertSourceRows(coming, true);
    }
}

// Columns are the same on both sides, so a horizontal change passes through. Neighbouring source
// rows may be shown far apart, so a vertical one is mapped row by row and sent in runs: source
// rows shown at 4, 1, 0 and 5 give 0 to 1 and 4 to 5.
void HLTableSortFilterProxyModel::sourceHeaderDataChanged(Qt::Orientation orientation, int first, int last) {
    if (orientation == Qt::Horizontal) {
        emit headerDataChanged(orientation, first, last);
        return;
    }
    const QAbstractItemModel *model = sourceModel();
    last = std::min(last, model ? model->rowCount() - 1 : -1);
    QVector<int> shown;
    for (int sourceRow = std::max(first, 0); sourceRow <= last; ++sourceRow) {
        const int row = rowOfSource(sourceRow);
        if (row >= 0)
            shown.append(row);
    }
    std::sort(shown.begin(), shown.end());
    for (int begin = 0; begin < shown.size();) {
        int end = begin + 1;
        while (end < shown.size() && shown.at(end) == shown.at(end - 1) + 1)
            ++end;
        emit headerDataChanged(orientation, shown.at(begin), shown.at(end - 1));
        begin = end;
    }
}

// An empty list means that the whole model changes, and std::all_of is true for an empty list,
// hence the separate test. For a move both parents are passed, so one at the top level is enough
// to count.
void HLTableSortFilterProxyModel::sourceLayoutAboutToBeChanged(const QList<QPersistentModelIndex> &parents) {
    // Changes below the top level leave a table as it is.
    layoutIgnored_ = !parents.isEmpty() && std::all_of(parents.cbegin(), parents.cend(),
                                                        [](const QPersistentModelIndex &p) { return p.isValid(); });
    if (layoutIgnored_)
        return;
    // The signal comes before the indexes are saved, so that those which views open in answer to
    // it are saved too.
    emit layoutAboutToBeChanged();
    layoutSaved_ = storePersistent();
}

// Also ends row and column moves. The source has by now moved its own persistent indexes, so the
// saved pairs lead to the new rows. The ignored mark is cleared for the next change.
void HLTableSortFilterProxyModel::sourceLayoutChanged() {
    if (layoutIgnored_) {
        layoutIgnored_ = false;
        return;
    }
    buildMapping();
    restorePersistent(layoutSaved_);
    layoutSaved_.clear();
    emit layoutChanged();
}

// Closes the reset opened at modelAboutToBeReset(). Saved indexes are dropped, since a reset
// leaves no index valid.
void HLTableSortFilterProxyModel::sourceReset() {
    removingFirst_ = removingLast_ = -1;
    layoutSaved_.clear();
    buildMapping();
    endResetModel();
}

// ---- the model's own face ------------------------------------------------

QModelIndex HLTableSortFilterProxyModel::index(int row, int column, const QModelIndex &parent) const {
    // The table is flat: a valid parent has no children, and an index carries only its row and
    // column.
    if (parent.isValid() || row < 0 || column < 0 || row >= rowCount() || column >= columnCount())
        return {};
    return createIndex(row, column);
}

QModelIndex HLTableSortFilterProxyModel::parent(const QModelIndex &) const {
    return {};
}

QModelIndex HLTableSortFilterProxyModel::sibling(int row, int column, const QModelIndex &idx) const {
    return idx.isValid() && idx.model() == this ? index(row, column) : QModelIndex();
}

int HLTableSortFilterProxyModel::rowCount(const QModelIndex &parent) const {
    if (parent.isValid())
        return 0;
    return mapped_ ? rows_.size() : count_;
}

int HLTableSortFilterProxyModel::columnCount(const QModelIndex &parent) const {
    const QAbstractItemModel *model = sourceModel();
    return parent.isValid() || !model ? 0 : model->columnCount();
}

bool HLTableSortFilterProxyModel::hasChildren(const QModelIndex &parent) const {
    return !parent.isValid() && rowCount() > 0;
}

// An index of another model, or one whose row is past the present end, gives an invalid index;
// without the row test sourceRowOf() could read beyond rows_.
QModelIndex HLTableSortFilterProxyModel::mapToSource(const QModelIndex &proxyIndex) const {
    const QAbstractItemModel *model = sourceModel();
    if (!model || !proxyIndex.isValid() || proxyIndex.model() != this || proxyIndex.row() >= rowCount())
        return {};
    return model->index(sourceRowOf(proxyIndex.row()), proxyIndex.column());
}

// Gives an invalid index for rows the filter hides and for rows the source has inserted but this
// model has not yet announced.
QModelIndex HLTableSortFilterProxyModel::mapFromSource(const QModelIndex &sourceIndex) const {
    if (!sourceIndex.isValid() || sourceIndex.model() != sourceModel() || sourceIndex.parent().isValid())
        return {};
    const int row = rowOfSource(sourceIndex.row());
    if (row < 0 || sourceIndex.column() >= columnCount())
        return {};
    return createIndex(row, sourceIndex.column());
}

QVariant HLTableSortFilterProxyModel::headerData(int section, Qt::Orientation orientation, int role) const {
    const QAbstractItemModel *model = sourceModel();
    if (!model)
        return {};
    if (orientation == Qt::Horizontal)
        return model->headerData(section, orientation, role);
    // Vertical headers belong to source rows and follow them through sorting, so the section is
    // mapped; this range test has to come before sourceRowOf().
    if (section < 0 || section >= rowCount())
        return {};
    return model->headerData(sourceRowOf(section), orientation, role);
}

}  // namespace hlcomponents
