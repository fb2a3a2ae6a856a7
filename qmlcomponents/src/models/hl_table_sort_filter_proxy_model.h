#pragma once

#include <QAbstractProxyModel>
#include <QByteArray>
#include <QByteArrayList>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QPersistentModelIndex>
#include <QRegExp>
#include <QVariant>
#include <QVector>

#include <climits>
#include <vector>

namespace hlcomponents {

using SavedIndexes = QList<QPair<QModelIndex, QPersistentModelIndex>>;

// Sorts and filters the application's model for the table view: a sort role
// by name, optional sections that keep their own order, a free-text filter
// over chosen roles (any one matching suffices) and per-column header
// filters (all must match).
//
// The rows of the application's model (its top level; a table has no
// children) are mapped the way QSortFilterProxyModel maps them with a dynamic
// sort and filter, so that rows keep the same order, equal keys included:
// new rows go after their equals, a whole sort is stable over the present
// order. Unlike it, a table that neither sorts nor filters keeps no mapping
// at all, so an insert or removal there costs the same whatever the number
// of rows.
class HLTableSortFilterProxyModel : public QAbstractProxyModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(QObject *source READ source WRITE setSource)
    Q_PROPERTY(QByteArray sortRole READ sortRole WRITE setSortRole NOTIFY sortRoleChanged)
    Q_PROPERTY(QByteArray sectionRole READ sectionRole WRITE setSectionRole NOTIFY sectionRoleChanged)
    Q_PROPERTY(Qt::SortOrder sortOrder READ sortOrder WRITE setSortOrder NOTIFY sortOrderChanged)
    Q_PROPERTY(QString filterString READ filterString WRITE setFilterString)
    Q_PROPERTY(FilterSyntax filterSyntax READ filterSyntax WRITE setFilterSyntax)
    Q_PROPERTY(QByteArrayList filterRoles READ filterRoles)
    Q_PROPERTY(Qt::SortOrder sectionSortOrder READ sectionSortOrder WRITE setSectionSortOrder NOTIFY
                   sectionSortOrderChanged)
    Q_PROPERTY(Qt::CaseSensitivity filterCaseSensitivity READ filterCaseSensitivity WRITE setFilterCaseSensitivity
                   NOTIFY filterCaseSensitivityChanged)
    Q_PROPERTY(Qt::CaseSensitivity sortCaseSensitivity READ sortCaseSensitivity WRITE setSortCaseSensitivity NOTIFY
                   sortCaseSensitivityChanged)
    Q_PROPERTY(bool isSortLocaleAware READ isSortLocaleAware WRITE setSortLocaleAware NOTIFY sortLocaleAwareChanged)

public:
    // The values are those of QRegExp's pattern syntaxes.
    enum FilterSyntax { RegExp = QRegExp::RegExp, Wildcard = QRegExp::Wildcard, FixedString = QRegExp::FixedString };
    Q_ENUM(FilterSyntax)

    explicit HLTableSortFilterProxyModel(QObject *parent = nullptr);

    int count() const;
    QObject *source() const;
    void setSource(QObject *source);
    QByteArray sortRole() const { return sortRole_; }
    void setSortRole(const QByteArray &role);
    QByteArray sectionRole() const { return sectionRole_; }
    void setSectionRole(const QByteArray &role);
    Qt::SortOrder sortOrder() const { return sortOrder_; }
    void setSortOrder(Qt::SortOrder order);
    // The column sorted (-1 for none) and the role number its values come
    // from (the sort role's number once complete).
    int sortColumn() const { return sortColumn_; }
    int sortRoleNumber() const { return sortRoleNumber_; }
    QRegExp filterRegExp() const { return filter_; }
    void setFilterRegExp(const QRegExp &filter);
    Qt::CaseSensitivity filterCaseSensitivity() const { return filter_.caseSensitivity(); }
    void setFilterCaseSensitivity(Qt::CaseSensitivity cs);
    Qt::CaseSensitivity sortCaseSensitivity() const { return sortCaseSensitivity_; }
    void setSortCaseSensitivity(Qt::CaseSensitivity cs);
    bool isSortLocaleAware() const { return sortLocaleAware_; }
    void setSortLocaleAware(bool on);
    QString filterString() const;
    void setFilterString(const QString &filter);
    FilterSyntax filterSyntax() const;
    void setFilterSyntax(FilterSyntax syntax);
    QByteArrayList filterRoles() const { return filterRoles_; }
    Qt::SortOrder sectionSortOrder() const { return sectionSortOrder_; }
    void setSectionSortOrder(Qt::SortOrder order);

    Q_INVOKABLE void addFilterRole(const QByteArray &role);
    Q_INVOKABLE void removeFilterRole(const QByteArray &role);
    Q_INVOKABLE void setHeaderFilterRole(const QByteArray &role, const QString &filter);
    Q_INVOKABLE void removeHeaderFilterRole(const QByteArray &role);

    int roleKey(const QByteArray &role) const;
    void updateSortRole();
    void componentComplete();
    // Sorts by `column` (-1: by the application's row order) in `order`;
    // nothing to do when already sorted so.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    // Maps every row again from the application's order, filtered and sorted.
    Q_INVOKABLE void invalidate();

    void setSourceModel(QAbstractItemModel *model) override;
    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    QModelIndex sibling(int row, int column, const QModelIndex &idx) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex mapToSource(const QModelIndex &proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex &sourceIndex) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    static bool isVariantLessThan(const QVariant &left, const QVariant &right, Qt::CaseSensitivity cs,
                                  bool localeAware);

    // The role number of a name in a role-name table, the first in the
    // table's order; -1 when absent.
    static int roleKeyIn(const QHash<int, QByteArray> &roles, const QByteArray &role);

    // The free-text and header filters over one source row, shared with the
    // tree filter. With `skipEmptyPatterns`, an empty pattern and "**" count
    // as no filter inside the loop too; without it they are matched as they
    // are.
    static bool acceptsRow(const QAbstractItemModel *model, int sourceRow, const QModelIndex &sourceParent,
                           const QRegExp &filter, const QByteArrayList &filterRoles,
                           const QMap<QByteArray, QString> &headerFilters, bool skipEmptyPatterns);

signals:
    void countChanged();
    void sortRoleChanged();
    void sectionRoleChanged();
    void sectionSortOrderChanged();
    void sortOrderChanged();
    void beginInvalidateFilter();
    void filterCaseSensitivityChanged(Qt::CaseSensitivity cs);
    void sortCaseSensitivityChanged(Qt::CaseSensitivity cs);
    void sortLocaleAwareChanged(bool on);

protected:
    // Filters every row again: rows no longer accepted leave, newly accepted
    // ones come in at their sorted places.
    void invalidateFilter();
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const;
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const;

private:
    // Whether nothing filters and nothing sorts: the rows are then the
    // application's rows as they are, with no mapping kept.
    bool isIdentity() const;
    bool filterActive() const;
    void setSortRoleNumber(int role);
    // The column compared: none while the application's model has no such
    // column, and the rows then keep its order.
    int effectiveSortColumn() const;
    // Whether source row `a` goes before source row `b`.
    bool sortsBefore(int a, int b) const;
    // lessThan() over the values a whole sort took once, by source row.
    bool cachedLess(int left, int right) const;
    // Whether a row among `sourceRows`, whose values changed, is out of
    // order beside its neighbours.
    bool needsReorder(const QVector<int> &sourceRows) const;
    void sortRows(QVector<int> &rows) const;
    int sourceRowOf(int row) const;
    int rowOfSource(int sourceRow) const;
    // Keeps an explicit mapping (of the rows as they are now) from here on.
    void materialize();
    // Drops the mapping when it has become the identity.
    void dropMappingIfIdentity();
    void buildMapping();
    void reindexFrom(int row);
    void insertSourceRows(const QVector<int> &sourceRows, bool signal);
    void removeSourceRows(const QVector<int> &sourceRows, bool signal);
    void resortWhole();
    void filterChanged();
    SavedIndexes storePersistent() const;
    void restorePersistent(const SavedIndexes &saved);
    void sourceRowsInserted(const QModelIndex &parent, int first, int last);
    void sourceRowsAboutToBeRemoved(const QModelIndex &parent, int first, int last);
    void sourceRowsRemoved(const QModelIndex &parent, int first, int last);
    void sourceDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QVector<int> &roles);
    void sourceHeaderDataChanged(Qt::Orientation orientation, int first, int last);
    void sourceLayoutAboutToBeChanged(const QList<QPersistentModelIndex> &parents);
    void sourceLayoutChanged();
    void sourceReset();

    // The mapping: shown row to source row, and source row to shown row (-1
    // for a row filtered out). Without it (`mapped_` false) shown row r is
    // source row r, for `count_` rows; while the application inserts or
    // removes rows, the shown rows from `shiftFirst_` on are `shiftBy_`
    // source rows further down.
    bool mapped_ = false;
    QVector<int> rows_;
    QVector<int> shownOf_;
    int count_ = 0;
    int shiftFirst_ = INT_MAX;
    int shiftBy_ = 0;
    // The application's rows being removed, between its two signals.
    int removingFirst_ = -1;
    int removingLast_ = -1;
    int sortColumn_ = -1;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
    int sortRoleNumber_ = Qt::DisplayRole;
    Qt::CaseSensitivity sortCaseSensitivity_ = Qt::CaseSensitive;
    bool sortLocaleAware_ = false;
    QRegExp filter_;
    // Open indexes across a layout change of the application's model.
    SavedIndexes layoutSaved_;
    bool layoutIgnored_ = false;
    bool completed_ = false;
    QByteArray sortRole_;
    QByteArray sectionRole_;
    int sectionRoleKey_ = -1;
    Qt::SortOrder sectionSortOrder_ = Qt::AscendingOrder;
    // While a whole sort runs: the values it compares, by source row, so that
    // a comparison neither looks the role up by name nor asks the model.
    bool sortValuesCached_ = false;
    QVector<QVariant> sortValues_;
    QVector<QVariant> sectionValues_;
    // Texts compared without case, folded once: code unit by code unit as
    // QString::compare folds them (empty for a value that is not a text).
    bool sortKeysFolded_ = false;
    std::vector<uint> foldedText_;
    std::vector<int> foldedStart_;
    std::vector<char> isText_;
    QByteArrayList filterRoles_;
    QMap<QByteArray, QString> headerFilters_;
};

}  // namespace hlcomponents
