#pragma once

#include "hl_table_sort_filter_proxy_model.h"

#include <QList>
#include <QQmlParserStatus>
#include <QSortFilterProxyModel>
#include <QVariant>

namespace hlcomponents {

// The model the table view shows: a page window over the sorted and
// filtered rows of an inner HLTableSortFilterProxyModel, and a row selection
// kept as rows of the application's model, so it survives sorting,
// filtering and paging.
class HLTableProxyModel : public QSortFilterProxyModel, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(HLTableSortFilterProxyModel *sortFilterProxyModel READ sortFilterProxyModel CONSTANT)
    Q_PROPERTY(QObject *source READ source WRITE setSource)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(int selectionCount READ selectionCount NOTIFY selectionChanged)
    Q_PROPERTY(int elementsInPage READ elementsInPage WRITE setElementsInPage NOTIFY elementsInPageChanged)
    Q_PROPERTY(int currentPage READ currentPage WRITE setCurrentPage NOTIFY currentPageChanged)
    Q_PROPERTY(int numberOfPage READ numberOfPage NOTIFY numberOfPageChanged)
    Q_PROPERTY(bool pagingEnabled READ pagingEnabled WRITE setPagingEnabled NOTIFY pagingEnabledChanged)

public:
    explicit HLTableProxyModel(QObject *parent = nullptr);

    HLTableSortFilterProxyModel *sortFilterProxyModel() const { return inner_; }
    QObject *source() const;
    void setSource(QObject *source);
    int count() const { return count_; }
    void setCount(int count);
    void updateCount();
    int selectionCount() const { return selection_.size(); }
    int elementsInPage() const { return elementsInPage_; }
    void setElementsInPage(int elements);
    int currentPage() const { return currentPage_; }
    void setCurrentPage(int page);
    int numberOfPage() const { return numberOfPage_; }
    void setNumberOfPage(int pages);
    bool pagingEnabled() const { return pagingEnabled_; }
    void setPagingEnabled(bool enabled);
    bool checkIndexInCurrentPage(int row) const;

    Q_INVOKABLE QVariant getSelection() const;
    Q_INVOKABLE QVariant getSelectionSource() const;
    Q_INVOKABLE void setSelection(int rowIndex, bool selected);
    Q_INVOKABLE void setSelectionSource(int rowIndex, bool selected);
    Q_INVOKABLE void updateFilter();
    Q_INVOKABLE void updateNumberOfPage();
    Q_INVOKABLE int mapRowToSource(int row) const;
    Q_INVOKABLE int mapRowFromSource(int row) const;

    void updateFilter(const QModelIndex &parent, int first, int last);
    void processDataRowInsert(const QModelIndex &parent, int first, int last);
    void processDataRowRemoved(const QModelIndex &parent, int first, int last);
    void processDataModelReset();

    QHash<int, QByteArray> roleNames() const override;
    void classBegin() override {}
    void componentComplete() override;

signals:
    void countChanged();
    void selectionChanged();
    void elementsInPageChanged();
    void currentPageChanged();
    void numberOfPageChanged();
    void pagingEnabledChanged();
    void filterUpdated();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    HLTableSortFilterProxyModel *inner_;
    QList<int> selection_;
    int elementsInPage_ = 4;
    int currentPage_ = 1;
    int numberOfPage_ = 0;
    int count_ = 0;
    bool pagingEnabled_ = true;
    // The page the window was last filtered for: a page moved by a change
    // of the row count is filtered with the insertion or removal behind it.
    int filteredPage_ = 1;
};

}  // namespace hlcomponents
