#pragma once

#include "hl_table_sort_filter_proxy_model.h"
#include "selected_rows.h"

#include <QAbstractProxyModel>
#include <QList>
#include <QPersistentModelIndex>
#include <QQmlParserStatus>
#include <QVariant>

namespace hlcomponents {

// The model the table view shows: a page window over the sorted and
// filtered rows of an inner HLTableSortFilterProxyModel, and a row selection
// kept as rows of the application's model, so it survives sorting,
// filtering and paging. The window is one run of the inner model's rows, so
// rows map by an offset: an insert or removal costs the size of the page, not
// of the model.
class HLTableProxyModel : public QAbstractProxyModel, public QQmlParserStatus {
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

    void processDataRowInsert(const QModelIndex &parent, int first, int last);
    void processDataRowRemoved(const QModelIndex &parent, int first, int last);
    void processDataRowMoved(const QModelIndex &parent, int first, int last, const QModelIndex &destination,
                             int row);
    void processDataModelReset();

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    QModelIndex sibling(int row, int column, const QModelIndex &idx) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex mapToSource(const QModelIndex &proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex &sourceIndex) const override;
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

private:
    // The inner rows the window covers for the present page and row count.
    void windowFor(int innerRows, int &first, int &count) const;
    // Moves the window to the present page after the inner rows changed
    // (`delta` rows inserted at `changeFirst`, or removed from it when
    // negative; 0 for no change of rows), keeping open indexes on their rows.
    void refreshWindow(int changeFirst, int delta);
    void innerRowsAboutToBeInserted(const QModelIndex &parent, int first, int last);
    void innerRowsInserted(const QModelIndex &parent, int first, int last);
    void innerRowsAboutToBeRemoved(const QModelIndex &parent, int first, int last);
    void innerRowsRemoved(const QModelIndex &parent, int first, int last);
    void innerLayoutAboutToBeChanged(const QList<QPersistentModelIndex> &parents,
                                     QAbstractItemModel::LayoutChangeHint hint);
    void innerLayoutChanged(const QList<QPersistentModelIndex> &parents, QAbstractItemModel::LayoutChangeHint hint);
    void innerDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QVector<int> &roles);

    HLTableSortFilterProxyModel *inner_;
    // What the views were last told: the first inner row shown and how many.
    int shownFirst_ = 0;
    int shownCount_ = 0;
    // With paging off the window is every row, and inner inserts and
    // removals pass through as they are.
    bool forwarding_ = false;
    // Open indexes across an inner layout change, with the inner rows they show.
    QModelIndexList layoutIndexes_;
    QList<QPersistentModelIndex> layoutInnerIndexes_;
    SelectedRows selection_;
    int elementsInPage_ = 4;
    int currentPage_ = 1;
    int numberOfPage_ = 0;
    int count_ = 0;
    bool pagingEnabled_ = true;
};

}  // namespace hlcomponents
