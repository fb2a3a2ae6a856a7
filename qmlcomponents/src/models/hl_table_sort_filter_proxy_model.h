#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QHash>
#include <QMap>
#include <QRegExp>
#include <QSortFilterProxyModel>
#include <QVariant>
#include <QVector>

namespace hlcomponents {

// Sorts and filters the application's model for the table view: a sort role
// by name, optional sections that keep their own order, a free-text filter
// over chosen roles (any one matching suffices) and per-column header
// filters (all must match).
class HLTableSortFilterProxyModel : public QSortFilterProxyModel {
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
    Qt::SortOrder sortOrder() const { return QSortFilterProxyModel::sortOrder(); }
    void setSortOrder(Qt::SortOrder order);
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

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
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
    QVector<QVector<uint>> foldedSortKeys_;
    QByteArrayList filterRoles_;
    QMap<QByteArray, QString> headerFilters_;
};

}  // namespace hlcomponents
