/*
 * Gives QML one object that filters, sorts, pages and edits another model. Setters write the
 * private fields, and the base class then calls the two protected overrides, which read those
 * fields to accept and order rows. The sort and filter roles are held as names and resolved to
 * numbers once QML has completed the object, so C++ code that creates it directly must call
 * componentComplete() itself. Paging relies on two counts that are easily confused: the rows now
 * visible, and the total size of the data set, which the user of the class supplies.
 */
#pragma once

#include <QDateTime>
#include <QJSValue>
#include <QList>
#include <QQmlParserStatus>
#include <QRegExp>
#include <QSortFilterProxyModel>
#include <QString>
#include <QVariant>

namespace hlcomponents {

// The general proxy of the older component set: role names instead of role
// numbers, per-role filters with a date range, typed sorting, a page window
// over a source filled page by page, hidden selections kept as row
// snapshots, and calls forwarded to the source model by name.
class SortFilterProxyModel : public QSortFilterProxyModel, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QVariantList selectedItems READ selectedItems WRITE setSelectedItems NOTIFY selectedItemsChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(int pageSize READ pageSize WRITE setPageSize NOTIFY pageSizeChanged)
    Q_PROPERTY(QByteArray sortRole READ sortRole WRITE setSortRole)
    Q_PROPERTY(Qt::SortOrder sortOrder READ sortOrder WRITE setSortOrder)
    Q_PROPERTY(int currentPage READ currentPage WRITE switchToPage NOTIFY currentPageChanged)
    Q_PROPERTY(QByteArray filterRole READ filterRole WRITE setFilterRole)
    Q_PROPERTY(QString filterString READ filterString WRITE setFilterString)
    Q_PROPERTY(FilterSyntax filterSyntax READ filterSyntax WRITE setFilterSyntax)
    Q_PROPERTY(int elementsCount READ elementsCount WRITE setElementsCount NOTIFY elementsCountChanged)
    Q_PROPERTY(bool includeSelected READ includeSelected WRITE setIncludeSelected)

public:
    // The values are those of QRegExp's pattern syntaxes.
    enum FilterSyntax { RegExp = QRegExp::RegExp, Wildcard = QRegExp::Wildcard, FixedString = QRegExp::FixedString };
    Q_ENUM(FilterSyntax)

    explicit SortFilterProxyModel(QObject *parent = nullptr);

    QVariantList selectedItems() const { return selectedItems_; }
    void setSelectedItems(const QVariantList &items);
    // Rows left after the page window and the filters, not the size of the data set, which is
    // elementsCount().
    int count() const { return rowCount(); }
    int pageSize() const { return pageSize_; }
    void setPageSize(int size);
    QByteArray sortRole() const { return sortRole_; }
    void setSortRole(const QByteArray &role);
    // Reads the order the base class keeps from its last sort() call, so there is no field for it
    // here.
    Qt::SortOrder sortOrder() const { return QSortFilterProxyModel::sortOrder(); }
    void setSortOrder(Qt::SortOrder order);
    int currentPage() const { return currentPage_; }
    // Also the write accessor of currentPage, so a page refused here leaves the property as it
    // was.
    void switchToPage(int page);
    QByteArray filterRole() const { return filterRole_; }
    void setFilterRole(const QByteArray &role);
    QString filterString() const;
    void setFilterString(const QString &filter);
    FilterSyntax filterSyntax() const;
    void setFilterSyntax(FilterSyntax syntax);
    int elementsCount() const { return elementsCount_; }
    // Sets the total that pagesCount() divides by the page size; the page now shown is left alone.
    void setElementsCount(int count);
    bool includeSelected() const { return includeSelected_; }
    void setIncludeSelected(bool include) { includeSelected_ = include; }

    // The number of pages of the whole data set; 0 for a page size of 0.
    int pagesCount() const;
    bool getDateRole(const QDateTime &dateTime) const;
    // Static and free of model state, so values can be compared without a proxy. An invalid value
    // on the right makes the result true before the left one is looked at.
    static bool isLessThan(const QVariant &left, const QVariant &right, Qt::CaseSensitivity cs, bool localeAware);

    using QSortFilterProxyModel::data;
    using QSortFilterProxyModel::itemData;
    using QSortFilterProxyModel::setData;
    using QSortFilterProxyModel::setItemData;

    Q_INVOKABLE QJSValue get(int index) const;
    Q_INVOKABLE void itemSelected(int index);
    Q_INVOKABLE void removeSelection(int index);
    Q_INVOKABLE void removeAllSelections();
    Q_INVOKABLE QVariant data(int row, const QString &role) const;
    Q_INVOKABLE QVariantMap itemData(int row) const;
    Q_INVOKABLE bool setData(int row, const QVariant &data, const QString &role);
    Q_INVOKABLE bool setItemData(int row, const QVariantMap &data);
    Q_INVOKABLE bool removeRow(int row);
    Q_INVOKABLE void check(int row);
    Q_INVOKABLE void uncheck(int row);
    Q_INVOKABLE void checkAll();
    Q_INVOKABLE void uncheckAll();
    Q_INVOKABLE QList<int> checked();
    Q_INVOKABLE QList<QString> filters(const QString &role);
    Q_INVOKABLE void setFilterStrings(const QVariantMap &filterStrings);
    Q_INVOKABLE void setDate(const QDateTime &minDate, const QDateTime &maxDate);

    QHash<int, QByteArray> roleNames() const override;
    // Nothing to prepare here: the role setters look at completed_, which starts as false.
    void classBegin() override {}
    void componentComplete() override;

signals:
    // These four are requests to the proxy itself: the constructor connects each to
    // switchToPage(), so emitting one changes the page.
    void toEndPage();
    void toPrevPage();
    void toNextPage();
    void toStartPage();
    void countChanged();
    void currentPageChanged();
    void pageSizeChanged();
    // Asks the owner of the source to load a page whose rows are not all there. currentPageChanged
    // follows it, with the page number already updated.
    void downloadPage(int page);
    void elementsCountChanged();
    void selectedItemsChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    int roleKey(const QByteArray &role) const;
    QVariantMap sourceSnapshot(int sourceRow, const QModelIndex &sourceParent) const;
    bool acceptsByFilterStrings(const QModelIndex &cell) const;
    bool acceptsBySingleFilter(const QModelIndex &cell) const;
    void applyRoles();
    void refilterAndSort();
    // Calls a method of the source by name, with the source row of `row`
    // when given.
    void forward(const char *method, const QModelIndex *row);

    // Each entry made by itemSelected() is a map from role name to text, and the filter looks for
    // an equal map.
    QVariantList selectedItems_;
    bool includeSelected_ = false;
    // Counted from 1; the filter subtracts 1 to find the first row of the window.
    int currentPage_ = 1;
    // A value of 0 or less means no page window, so at first all source rows are open to the other
    // filters.
    int pageSize_ = -1;
    int elementsCount_ = -1;
    // Set by componentComplete() and never cleared; from then on a new role name is applied at
    // once.
    bool completed_ = false;
    QByteArray sortRole_;
    QByteArray filterRole_;
    // Role name to pattern. When it is not empty, the filter string and filter role are not
    // consulted.
    QVariantMap filterStrings_;
    QDateTime maxDate_;
    QDateTime minDate_;
};

}  // namespace hlcomponents
