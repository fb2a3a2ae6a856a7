// The table's page window and row selection over ten people.
#include "models/hl_table_proxy_model.h"

#include "model_fixture.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QStringListModel>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace table_proxy_model_itest {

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

// The selection stays with the data: after any run of inserts, removals and
// moves at the top, in the middle and at the end, the selected rows are the
// rows of the names selected, in the order they were selected, less the
// names removed. Runs of inserts at the top come in a row, as a log view
// receives them.
TEST(TableProxy, SelectionStaysWithTheSelectedNames) {
    std::mt19937 random(20261216);
    auto below = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    QStringListModel source;
    int made = 0;
    auto insertAt = [&](int row) {
        source.insertRows(row, 1);
        source.setData(source.index(row), QStringLiteral("n%1").arg(made++));
    };
    for (int i = 0; i < 40; ++i)
        insertAt(i);
    HLTableProxyModel proxy;
    proxy.setElementsInPage(5);
    proxy.componentComplete();
    proxy.setSource(&source);

    std::vector<std::string> selected;  // the reference: names, in selection order
    auto nameAt = [&](int row) { return source.index(row).data().toString().toStdString(); };
    auto selectedNames = [&] {
        std::vector<std::string> names;
        for (int row : rowsOf(proxy.getSelectionSource()))
            names.push_back(row >= 0 && row < source.rowCount() ? nameAt(row) : "row " + std::to_string(row));
        return names;
    };
    for (int step = 0; step < 600; ++step) {
        const int rows = source.rowCount();
        const bool topStretch = step % 50 < 20;
        // Where: the top, the middle or the end.
        const int where = below(3);
        const int at = where == 0 ? 0 : where == 1 ? below(rows + 1) : rows;
        const int count = 1 + below(4);
        std::string what;
        switch (topStretch ? 0 : below(5)) {
        case 0:  // inserts, one by one
            what = "insert " + std::to_string(count) + " at " + std::to_string(topStretch ? 0 : at);
            for (int i = 0; i < count; ++i)
                insertAt(topStretch ? 0 : at);
            break;
        case 1:
        case 2: {
            const int first = std::min(at, std::max(rows - count, 0));
            const int n = std::min(count, rows - first);
            what = "remove " + std::to_string(n) + " at " + std::to_string(first);
            for (int row = first; row < first + n; ++row)
                selected.erase(std::remove(selected.begin(), selected.end(), nameAt(row)), selected.end());
            source.removeRows(first, n);
            break;
        }
        case 3: {
            const int first = below(std::max(rows - count, 1));
            const int n = std::min(count, rows - first);
            const int to = below(rows + 1);
            if (n <= 0 || (to >= first && to <= first + n))
                break;
            what = "move " + std::to_string(n) + " from " + std::to_string(first) + " to " + std::to_string(to);
            ASSERT_TRUE(source.moveRows({}, first, n, {}, to)) << what;
            break;
        }
        case 4:  // select or deselect a few rows
            what = "selection changed";
            for (int i = 0; i < count && source.rowCount() > 0; ++i) {
                const int row = below(source.rowCount());
                const std::string name = nameAt(row);
                const auto it = std::find(selected.begin(), selected.end(), name);
                proxy.setSelectionSource(row, it == selected.end());
                if (it == selected.end())
                    selected.push_back(name);
                else
                    selected.erase(it);
            }
            break;
        }
        while (source.rowCount() < 10)
            insertAt(source.rowCount());
        ASSERT_EQ(selectedNames(), selected) << "step " << step << ": " << what;
        ASSERT_EQ(proxy.selectionCount(), static_cast<int>(selected.size())) << "step " << step;
    }
    EXPECT_GE(selected.size(), 5u);  // the run kept a selection to follow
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

// The page window beside a reference: a plain filter proxy over the same
// sorted and filtered rows that keeps the rows of the page by position and
// is rebuilt whole after every change.
class ReferenceWindow : public QSortFilterProxyModel {
public:
    explicit ReferenceWindow(const HLTableProxyModel &table) : table_(table) {
        setDynamicSortFilter(false);
        setSourceModel(table.sortFilterProxyModel());
    }
    void rebuild() { invalidate(); }

protected:
    bool filterAcceptsRow(int row, const QModelIndex &) const override {
        return !table_.pagingEnabled() || table_.checkIndexInCurrentPage(row);
    }

private:
    const HLTableProxyModel &table_;
};

TEST(TableProxy, WindowFollowsChangesLikeAFullRebuild) {
    enum Op { InsertRows, RemoveRows, MoveRows };
    struct Case {
        const char *what;
        Op op;
        int first, count, to;
    };
    const std::vector<Case> cases = {
        {"rows inserted at the top", InsertRows, 0, 2, 0},
        {"rows inserted in the middle", InsertRows, 12, 3, 0},
        {"a row appended", InsertRows, 30, 1, 0},
        {"rows removed at the top", RemoveRows, 0, 3, 0},
        {"rows removed in the middle", RemoveRows, 10, 4, 0},
        {"the last rows removed", RemoveRows, 26, 4, 0},
        {"rows moved up to the top", MoveRows, 20, 3, 0},
        {"rows moved down to the end", MoveRows, 2, 2, 30},
    };
    for (const bool paging : {true, false}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (paging ? ", paged" : ", not paged"));
            // Thirty names, two in three with an "a": the filter keeps those
            // and the sort turns them round.
            QStringList names;
            for (int i = 0; i < 30; ++i)
                names.append(QStringLiteral("%1%2").arg(i % 3 ? QStringLiteral("a") : QStringLiteral("b")).arg(i, 2, 10, QLatin1Char('0')));
            QStringListModel source(names);
            HLTableProxyModel proxy;
            Tester tester(&proxy, Tester::FailureReportingMode::Fatal);
            proxy.setElementsInPage(5);
            proxy.componentComplete();
            proxy.setSource(&source);
            HLTableSortFilterProxyModel *inner = proxy.sortFilterProxyModel();
            inner->setFilterSyntax(HLTableSortFilterProxyModel::Wildcard);
            inner->addFilterRole("display");
            inner->setFilterString(QStringLiteral("*a*"));
            inner->setSortRole("display");
            inner->setSortOrder(Qt::DescendingOrder);
            proxy.setPagingEnabled(paging);
            proxy.setCurrentPage(2);
            ReferenceWindow reference(proxy);
            ASSERT_EQ(namesOf(proxy), namesOf(reference));
            ASSERT_EQ(namesOf(proxy).size(), paging ? 5u : 20u);

            // Every row shown held open, as a view does, and every third
            // application row selected.
            std::vector<QPersistentModelIndex> open;
            for (int row = 0; row < proxy.rowCount(); ++row)
                open.emplace_back(proxy.index(row, 0));
            const Names shownBefore = namesOf(proxy);
            for (int row = 0; row < source.rowCount(); row += 3)
                proxy.setSelectionSource(row, true);
            auto selectedNames = [&] {
                std::set<std::string> selected;
                for (int row : rowsOf(proxy.getSelectionSource()))
                    selected.insert(source.index(row).data().toString().toStdString());
                return selected;
            };
            std::set<std::string> selectedBefore = selectedNames();

            switch (c.op) {
            case InsertRows:
                ASSERT_TRUE(source.insertRows(c.first, c.count));
                for (int i = 0; i < c.count; ++i)
                    source.setData(source.index(c.first + i), QStringLiteral("a9%1").arg(i));
                break;
            case RemoveRows:
                for (int row = c.first; row < c.first + c.count; ++row)
                    selectedBefore.erase(source.index(row).data().toString().toStdString());
                ASSERT_TRUE(source.removeRows(c.first, c.count));
                break;
            case MoveRows:
                ASSERT_TRUE(source.moveRows({}, c.first, c.count, {}, c.to));
                break;
            }

            reference.rebuild();
            const Names shown = namesOf(proxy);
            EXPECT_EQ(shown, namesOf(reference));
            EXPECT_EQ(proxy.rowCount(), paging ? 5 : inner->rowCount());
            // An open index stays with its row while the row is shown, and
            // is closed when the row leaves the window.
            for (std::size_t i = 0; i < open.size(); ++i) {
                const auto at = std::find(shown.begin(), shown.end(), shownBefore[i]);
                if (at == shown.end()) {
                    EXPECT_FALSE(open[i].isValid()) << shownBefore[i];
                } else {
                    ASSERT_TRUE(open[i].isValid()) << shownBefore[i];
                    EXPECT_EQ(open[i].row(), at - shown.begin()) << shownBefore[i];
                }
            }
            // The selection stays on the same application rows, and the view
            // sees those of them it shows.
            EXPECT_EQ(selectedNames(), selectedBefore);
            std::set<std::string> selectedShown;
            for (int row : rowsOf(proxy.getSelection()))
                selectedShown.insert(shown.at(row));
            std::set<std::string> expectedShown;
            for (const std::string &name : shown) {
                if (selectedBefore.count(name))
                    expectedShown.insert(name);
            }
            EXPECT_EQ(selectedShown, expectedShown);
        }
    }
}

TEST(TableProxy, DataChangesReachOnlyTheRowsShown) {
    Table t;
    t.proxy.setCurrentPage(2);
    QSignalSpy changed(&t.proxy, &QAbstractItemModel::dataChanged);
    t.source->item(1)->setData(QStringLiteral("Tver"), hlcomponents::testing::CityRole);  // page 1
    EXPECT_EQ(changed.count(), 0);
    t.source->item(5)->setData(QStringLiteral("Tver"), hlcomponents::testing::CityRole);  // row 1 of page 2
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 1);
    EXPECT_EQ(t.proxy.index(1, 0).data(hlcomponents::testing::CityRole).toString(), QStringLiteral("Tver"));
}

}  // namespace table_proxy_model_itest
