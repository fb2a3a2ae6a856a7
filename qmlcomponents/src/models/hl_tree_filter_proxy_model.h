#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QMap>
#include <QRegExp>
#include <QSortFilterProxyModel>

namespace hlcomponents {

// Filters the application's tree for the tree view with the table's two
// kinds of filter, every level under its own parent. Unlike the table, an
// empty pattern or "**" is matched as written inside the filter loop.
class HLTreeFilterProxyModel : public QSortFilterProxyModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(QObject *source READ source WRITE setSource)
    Q_PROPERTY(QString filterString READ filterString WRITE setFilterString)
    Q_PROPERTY(FilterSyntax filterSyntax READ filterSyntax WRITE setFilterSyntax)
    Q_PROPERTY(QByteArrayList filterRoles READ filterRoles)

public:
    // The values are those of QRegExp's pattern syntaxes.
    enum FilterSyntax { RegExp = QRegExp::RegExp, Wildcard = QRegExp::Wildcard, FixedString = QRegExp::FixedString };
    Q_ENUM(FilterSyntax)

    explicit HLTreeFilterProxyModel(QObject *parent = nullptr);

    int count() const { return count_; }
    void setCount(int count);
    void updateCount();
    QObject *source() const;
    void setSource(QObject *source);
    QString filterString() const;
    void setFilterString(const QString &filter);
    FilterSyntax filterSyntax() const;
    void setFilterSyntax(FilterSyntax syntax);
    QByteArrayList filterRoles() const { return filterRoles_; }

    Q_INVOKABLE void addFilterRole(const QByteArray &role);
    Q_INVOKABLE void removeFilterRole(const QByteArray &role);
    Q_INVOKABLE void setHeaderFilterRole(const QByteArray &role, const QString &filter);
    Q_INVOKABLE void removeHeaderFilterRole(const QByteArray &role);
    Q_INVOKABLE int roleKey(const QByteArray &role) const;

    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();
    void modelFiltered();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    QByteArrayList filterRoles_;
    QMap<QByteArray, QString> headerFilters_;
    int count_ = 0;
};

}  // namespace hlcomponents
