#pragma once

#include "sort_filter_proxy_model.h"

#include <QPointer>
#include <QQmlParserStatus>
#include <QSortFilterProxyModel>
#include <QTimer>

#include <chrono>

namespace hlcomponents {

// One page of a sorted and filtered list: an inner SortFilterProxyModel over
// the application's model sorts and filters the whole list, and this model
// cuts the page out of its rows. Count changes are reported once the inner
// model has been quiet for a short delay.
class PaginationProxyModel : public QSortFilterProxyModel, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(int pageSize READ pageSize WRITE setPageSize NOTIFY pageSizeChanged)
    Q_PROPERTY(int currentPage READ currentPage WRITE setCurrentPage NOTIFY currentPageChanged)
    Q_PROPERTY(int pagesCount READ pagesCount NOTIFY pagesCountChanged)
    Q_PROPERTY(QByteArray sortRole READ sortRole WRITE setSortRole)
    Q_PROPERTY(Qt::SortOrder sortOrder READ sortOrder WRITE setSortOrder)
    Q_PROPERTY(QByteArray filterRole READ filterRole WRITE setFilterRole)
    Q_PROPERTY(QString filterString READ filterString WRITE setFilterString)
    Q_PROPERTY(hlcomponents::SortFilterProxyModel::FilterSyntax filterSyntax READ filterSyntax WRITE setFilterSyntax)

public:
    static constexpr std::chrono::milliseconds kCountDelay{300};

    explicit PaginationProxyModel(QObject *parent = nullptr) : PaginationProxyModel(kCountDelay, parent) {}
    // `countDelay`: how long the inner model must stay unchanged before a
    // count change is reported.
    PaginationProxyModel(std::chrono::milliseconds countDelay, QObject *parent);

    // Makes `model` the source of a new inner model, which replaces the
    // previous one and becomes this model's source.
    void setSourceModel(QAbstractItemModel *model) override;

    int count() const;
    int pageSize() const { return pageSize_; }
    void setPageSize(int size);
    int currentPage() const { return currentPage_; }
    void setCurrentPage(int page);
    int pagesCount() const;
    QByteArray sortRole() const;
    void setSortRole(const QByteArray &role);
    Qt::SortOrder sortOrder() const { return QSortFilterProxyModel::sortOrder(); }
    void setSortOrder(Qt::SortOrder order);
    QByteArray filterRole() const;
    void setFilterRole(const QByteArray &role);
    QString filterString() const;
    void setFilterString(const QString &filter);
    SortFilterProxyModel::FilterSyntax filterSyntax() const;
    void setFilterSyntax(SortFilterProxyModel::FilterSyntax syntax);

    using QSortFilterProxyModel::data;
    using QSortFilterProxyModel::itemData;
    using QSortFilterProxyModel::setData;
    using QSortFilterProxyModel::setItemData;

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
    void classBegin() override;
    void componentComplete() override;

signals:
    void countChanged();
    void currentPageChanged();
    void pageSizeChanged();
    void pagesCountChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private slots:
    void onCountChangedTimerTimeout();

private:
    static int pagesFor(int rows, int size);

    bool completed_ = false;
    QPointer<SortFilterProxyModel> inner_;
    int currentPage_ = 1;
    int pageSize_ = 0;
    QTimer *countTimer_;
    int lastCount_ = 0;
};

}  // namespace hlcomponents
