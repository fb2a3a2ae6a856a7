// The table's page window and row selection over ten people.
#include "models/hl_table_proxy_model.h"

#include "model_fixture.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using hlcomponents::HLTableProxyModel;
using hlcomponents::HLTableSortFilterProxyModel;
using hlcomponents::testing::makePeople;
using hlcomponents::testing::namesOf;
using hlcomponents::testing::Person;
using hlcomponents::testing::personRow;
using Tester = QAbstractItemModelTester;
using Names = std::vector<std::string>;

const std::vector<Person> kTen = {
    {"p0", "Omsk", "a"}, {"p1", "Tula", "a"}, {"p2", "Omsk", "a"}, {"p3", "Tula", "a"}, {"p4", "Omsk", "a"},
    {"p5", "Tula", "a"}, {"p6", "Omsk", "a"}, {"p7", "Tula", "a"}, {"p8", "Omsk", "a"}, {"p9", "Tula", "a"},
};

QList<int> rowsOf(const QVariant &v) {
    return v.value<QList<int>>();
}

// A completed table proxy over the ten people, the model tester on both
// layers throughout.
struct Table {
    std::unique_ptr<QStandardItemModel> source = makePeople(kTen);
    HLTableProxyModel proxy;
    Tester outer{&proxy, Tester::FailureReportingMode::Fatal};
    Tester inner{proxy.sortFilterProxyModel(), Tester::FailureReportingMode::Fatal};

    explicit Table(int elementsInPage = 4) {
        proxy.setElementsInPage(elementsInPage);
        proxy.componentComplete();
        proxy.setSource(source.get());
    }
};

TEST(TableProxy, WithoutAnApplicationModel) {
    HLTableProxyModel proxy;
    Tester tester(&proxy, Tester::FailureReportingMode::Fatal);
    proxy.componentComplete();
    EXPECT_EQ(proxy.rowCount(), 0);
    EXPECT_EQ(proxy.numberOfPage(), 0);
    EXPECT_EQ(proxy.currentPage(), 1);
    EXPECT_EQ(proxy.mapRowToSource(0), -1);
    EXPECT_EQ(proxy.mapRowFromSource(0), -1);
    EXPECT_TRUE(proxy.roleNames().isEmpty());
    EXPECT_EQ(proxy.source(), proxy.sortFilterProxyModel());
}

TEST(TableProxy, PageWindow) {
    Table t;
    EXPECT_EQ(t.proxy.source(), t.proxy.sortFilterProxyModel());
    EXPECT_EQ(t.proxy.roleNames(), t.source->roleNames());
    EXPECT_EQ(t.proxy.numberOfPage(), 3);
    EXPECT_EQ(namesOf(t.proxy), (Names{"p0", "p1", "p2", "p3"}));
    t.proxy.setCurrentPage(3);
    EXPECT_EQ(namesOf(t.proxy), (Names{"p8", "p9"}));
    EXPECT_EQ(t.proxy.mapRowToSource(1), 9);
    EXPECT_EQ(t.proxy.mapRowFromSource(9), 1);
    EXPECT_EQ(t.proxy.mapRowFromSource(0), -1);  // on another page

    // Paging off shows every row; back on, it starts at page 1.
    QSignalSpy pagingChanged(&t.proxy, &HLTableProxyModel::pagingEnabledChanged);
    t.proxy.setPagingEnabled(false);
    EXPECT_EQ(t.proxy.numberOfPage(), 0);
    EXPECT_EQ(t.proxy.rowCount(), 10);
    t.proxy.setPagingEnabled(true);
    EXPECT_EQ(pagingChanged.count(), 2);
    EXPECT_EQ(t.proxy.currentPage(), 1);
    EXPECT_EQ(t.proxy.numberOfPage(), 3);
    EXPECT_EQ(namesOf(t.proxy), (Names{"p0", "p1", "p2", "p3"}));

    // No rows per page: one page, and nothing passes the window.
    t.proxy.setElementsInPage(0);
    EXPECT_EQ(t.proxy.numberOfPage(), 1);
    EXPECT_EQ(t.proxy.rowCount(), 0);
}

TEST(TableProxy, LosingTheLastPageMovesToTheNewLastPage) {
    Table t;
    t.proxy.setCurrentPage(3);
    std::vector<std::string> order;
    QObject::connect(&t.proxy, &HLTableProxyModel::currentPageChanged, [&] { order.push_back("currentPage"); });
    QObject::connect(&t.proxy, &HLTableProxyModel::numberOfPageChanged, [&] { order.push_back("numberOfPage"); });
    t.source->removeRows(8, 2);
    EXPECT_EQ(order, (Names{"currentPage", "numberOfPage"}));
    EXPECT_EQ(t.proxy.currentPage(), 2);
    EXPECT_EQ(t.proxy.numberOfPage(), 2);
    // The window follows the page it moved to.
    EXPECT_EQ(namesOf(t.proxy), (Names{"p4", "p5", "p6", "p7"}));
}

TEST(TableProxy, ChangesBehindThePageAndFilterChanges) {
    Table t;
    t.proxy.setCurrentPage(2);
    t.source->appendRow(personRow({"p10", "Omsk", "a"}));
    EXPECT_EQ(t.proxy.numberOfPage(), 3);
    EXPECT_EQ(namesOf(t.proxy), (Names{"p4", "p5", "p6", "p7"}));
    t.source->removeRows(0, 1);
    EXPECT_EQ(namesOf(t.proxy), (Names{"p5", "p6", "p7", "p8"}));

    // A filter change on the inner model returns to page 1.
    HLTableSortFilterProxyModel *inner = t.proxy.sortFilterProxyModel();
    inner->setFilterSyntax(HLTableSortFilterProxyModel::Wildcard);
    inner->addFilterRole("city");
    EXPECT_EQ(t.proxy.currentPage(), 1);
    t.proxy.setCurrentPage(2);
    inner->setFilterString(QStringLiteral("*Tula*"));
    EXPECT_EQ(t.proxy.currentPage(), 1);
    EXPECT_EQ(t.proxy.numberOfPage(), 2);
    EXPECT_EQ(namesOf(t.proxy), (Names{"p1", "p3", "p5", "p7"}));
    EXPECT_EQ(t.proxy.mapRowToSource(0), 0);  // p1 is row 0 since p0 went
}

TEST(TableProxy, MappingThroughTheSortedRows) {
    Table t;
    HLTableSortFilterProxyModel *inner = t.proxy.sortFilterProxyModel();
    inner->setSortRole("name");
    inner->setSortOrder(Qt::DescendingOrder);
    EXPECT_EQ(namesOf(t.proxy), (Names{"p9", "p8", "p7", "p6"}));
    EXPECT_EQ(t.proxy.mapRowToSource(0), 9);
    EXPECT_EQ(t.proxy.mapRowFromSource(6), 3);
    EXPECT_EQ(t.proxy.mapRowToSource(4), -1);
}

TEST(TableProxy, SelectionIsKeptOnApplicationRows) {
    enum Op { Remove, InsertOneByOne, InsertBlock };
    struct Case {
        const char *what;
        QList<int> selected;
        Op op;
        int first, count;
        QList<int> expected;
        int notifications;
    };
    const std::vector<Case> cases = {
        {"rows removed between the selected ones", {2, 5}, Remove, 3, 2, {2, 3}, 0},
        {"a selected row removed", {2, 5}, Remove, 5, 1, {2}, 1},
        {"both selected rows removed", {5, 2}, Remove, 2, 4, {}, 2},
        {"two rows inserted at a selected row", {5}, InsertOneByOne, 5, 2, {7}, 0},
        {"a block inserted at a selected row", {5, 2}, InsertBlock, 5, 3, {8, 2}, 0},
        {"rows inserted after the selection", {2, 5}, InsertBlock, 6, 3, {2, 5}, 0},
    };
    for (const Case &c : cases) {
        // Two rows a page: the changes lie behind the page, so the window
        // itself stays and only the selection upkeep signals.
        Table t(2);
        for (int row : c.selected)
            t.proxy.setSelectionSource(row, true);
        QSignalSpy changed(&t.proxy, &HLTableProxyModel::selectionChanged);
        switch (c.op) {
        case Remove:
            t.source->removeRows(c.first, c.count);
            break;
        case InsertOneByOne:
            for (int i = 0; i < c.count; ++i)
                t.source->insertRow(c.first, personRow({"new", "Omsk", "a"}));
            break;
        case InsertBlock:
            t.source->insertRows(c.first, c.count);
            break;
        }
        EXPECT_EQ(rowsOf(t.proxy.getSelectionSource()), c.expected) << c.what;
        EXPECT_EQ(changed.count(), c.notifications) << c.what;
        EXPECT_EQ(t.proxy.selectionCount(), c.expected.size()) << c.what;
    }
}

TEST(TableProxy, SelectingThroughTheView) {
    Table t;
    QSignalSpy changed(&t.proxy, &HLTableProxyModel::selectionChanged);
    t.proxy.setSelection(1, true);
    t.proxy.setSelection(1, true);  // already selected: no signal
    EXPECT_EQ(changed.count(), 1);
    t.proxy.setSelection(2, false);  // not selected: still signals
    EXPECT_EQ(changed.count(), 2);
    t.proxy.setSelection(-1, true);
    t.proxy.setSelection(7, true);  // not on the page: maps to no row
    EXPECT_EQ(changed.count(), 2);
    t.proxy.setSelectionSource(9, true);
    EXPECT_EQ(rowsOf(t.proxy.getSelectionSource()), (QList<int>{1, 9}));
    EXPECT_EQ(rowsOf(t.proxy.getSelection()), (QList<int>{1}));  // row 9 is on page 3
    t.proxy.setCurrentPage(3);
    EXPECT_EQ(rowsOf(t.proxy.getSelection()), (QList<int>{1}));  // now row 9, shown as row 1
    t.proxy.setSelection(0, true);
    EXPECT_EQ(rowsOf(t.proxy.getSelectionSource()), (QList<int>{1, 9, 8}));
    t.proxy.setSelectionSource(9, false);
    EXPECT_EQ(rowsOf(t.proxy.getSelectionSource()), (QList<int>{1, 8}));
    // The lists reach QML as arrays.
    EXPECT_TRUE(t.proxy.getSelection().canConvert<QVariantList>());
}

TEST(TableProxy, CountSourceSwitchAndReset) {
    Table t;
    EXPECT_EQ(t.proxy.count(), 4);  // the rows shown when the source was set
    t.proxy.setPagingEnabled(false);
    t.source->appendRow(personRow({"p10", "Omsk", "a"}));
    EXPECT_EQ(t.proxy.count(), 4);
    EXPECT_EQ(t.proxy.rowCount(), 11);

    t.proxy.setSelectionSource(3, true);
    QSignalSpy changed(&t.proxy, &HLTableProxyModel::selectionChanged);
    auto other = makePeople({{"q0", "Omsk", "a"}, {"q1", "Tula", "a"}});
    QSignalSpy countChanged(&t.proxy, &HLTableProxyModel::countChanged);
    t.proxy.setSource(other.get());
    EXPECT_EQ(t.proxy.count(), 2);
    EXPECT_EQ(countChanged.count(), 1);
    EXPECT_EQ(t.proxy.selectionCount(), 0);
    EXPECT_GE(changed.count(), 1);

    // The old model no longer reaches the selection; the new one does.
    t.proxy.setSelectionSource(1, true);
    const int before = changed.count();
    t.source->clear();  // a reset of the old model
    EXPECT_EQ(rowsOf(t.proxy.getSelectionSource()), (QList<int>{1}));
    EXPECT_EQ(changed.count(), before);
    other->clear();
    EXPECT_EQ(t.proxy.selectionCount(), 0);
}

}  // namespace
