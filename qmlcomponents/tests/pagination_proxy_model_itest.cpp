// The pagination wrapper: pages over the sorted and filtered rows of its
// inner model, and count changes coalesced by a delay.
#include "models/pagination_proxy_model.h"

#include "model_fixture.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace pagination_proxy_model_itest {

namespace {

using hlcomponents::PaginationProxyModel;
using hlcomponents::SortFilterProxyModel;
using hlcomponents::testing::makePeople;
using hlcomponents::testing::namesOf;
using hlcomponents::testing::Person;
using hlcomponents::testing::personRow;
using Tester = QAbstractItemModelTester;
using Names = std::vector<std::string>;
using namespace std::chrono_literals;

// Builds n rows named r00, r01 and on. The zero keeps the names two characters long up to r99, so
// text order is also numeric order. Even rows are in Omsk and odd ones in Tula: 25 rows give 13
// and 12.
std::unique_ptr<QStandardItemModel> numbered(int n) {
    auto model = makePeople({});
    for (int i = 0; i < n; ++i) {
        const std::string name = "r" + std::string(i < 10 ? "0" : "") + std::to_string(i);
        model->appendRow(personRow({name.c_str(), i % 2 ? "Tula" : "Omsk", "s"}));
    }
    return model;
}

TEST(PaginationProxy, WithoutASource) {
    PaginationProxyModel proxy;
    // In Fatal mode the tester aborts the run when the model breaks the item model contract, for
    // example with unpaired row signals. Declared after the proxy, it is destroyed first.
    Tester tester(&proxy, Tester::FailureReportingMode::Fatal);
    QSignalSpy pageChanged(&proxy, &PaginationProxyModel::currentPageChanged);
    EXPECT_EQ(proxy.pagesCount(), 0);
    EXPECT_EQ(proxy.count(), 0);
    // With no pages at all, page 2 is refused without a signal and the page number stays at its
    // starting value, 1.
    proxy.setCurrentPage(2);
    EXPECT_EQ(proxy.currentPage(), 1);
    EXPECT_EQ(pageChanged.count(), 0);
    // Writes with no inner model are dropped, except the page size.
    proxy.setFilterString(QStringLiteral("r1"));
    proxy.setSortRole("name");
    proxy.setPageSize(10);
    EXPECT_FALSE(proxy.data(0, QStringLiteral("name")).isValid());
    EXPECT_FALSE(proxy.setItemData(0, {}));
    EXPECT_TRUE(proxy.roleNames().isEmpty());

    auto source = numbered(25);
    proxy.setSourceModel(source.get());
    // The filter and the sort role written earlier had no inner model to go to and do not turn up
    // later. The page size belongs to the wrapper, so 10 of the 25 rows are shown at once.
    EXPECT_EQ(proxy.filterString(), QString());
    EXPECT_EQ(proxy.sortRole(), QByteArray());
    EXPECT_EQ(proxy.pageSize(), 10);
    EXPECT_EQ(proxy.rowCount(), 10);
    EXPECT_EQ(proxy.roleNames(), source->roleNames());
    EXPECT_NE(proxy.sourceModel(), source.get());  // the inner model
}

TEST(PaginationProxy, PagesOverTheSortedRows) {
    auto source = numbered(25);
    PaginationProxyModel proxy;
    Tester tester(&proxy, Tester::FailureReportingMode::Fatal);
    proxy.componentComplete();
    proxy.setSourceModel(source.get());
    EXPECT_EQ(proxy.pagesCount(), 1);  // page size 0: one page, every row
    EXPECT_EQ(proxy.rowCount(), 25);

    proxy.setPageSize(10);
    proxy.setSortRole("name");
    proxy.setSortOrder(Qt::DescendingOrder);
    EXPECT_EQ(proxy.sortOrder(), Qt::AscendingOrder);  // this model itself is never sorted
    proxy.setCurrentPage(2);
    // Descending, the whole list runs from r24 to r00. Page 2 holds its rows 10 to 19, so it
    // starts at 24 - 10 = r14, while row 15 of the whole list is r09.
    EXPECT_EQ(namesOf(proxy).front(), "r14");
    EXPECT_EQ(proxy.data(15, QStringLiteral("name")).toString(), QStringLiteral("r09"));  // a row of the whole list

    proxy.setFilterSyntax(SortFilterProxyModel::FixedString);
    proxy.setFilterRole("city");
    proxy.setFilterString(QStringLiteral("Tula"));
    // The 12 Tula rows are the odd ones, r23 down to r01. Ten fill page 1, so page 2, still the
    // current one, keeps the last two.
    EXPECT_EQ(proxy.count(), 12);
    EXPECT_EQ(proxy.pagesCount(), 2);
    EXPECT_EQ(namesOf(proxy), (Names{"r03", "r01"}));

    // Removing rows below the page leaves the page as it is, empty.
    proxy.setFilterString(QString());
    proxy.setCurrentPage(3);
    // Page 3 held the last 5 of 25 rows. Ten rows remain, which is one page. The values are read
    // without returning to the event loop, so they must not depend on the delayed count signal.
    source->removeRows(10, 15);
    EXPECT_EQ(proxy.currentPage(), 3);
    EXPECT_EQ(proxy.rowCount(), 0);
    EXPECT_EQ(proxy.pagesCount(), 1);
}

TEST(PaginationProxy, PageSizeChanges) {
    struct Case {
        const char *what;
        int startPage, newSize;
        Names signalOrder;
        int page;
    };
    // Each case starts with 25 rows at 10 a page, so 3 pages. Size 20 gives 2 pages and moves page
    // 3 back to 2; size 30 gives one page; size 9 still gives 3, as 25 / 9 rounds up. A signal is
    // expected just for a value that changed.
    const std::vector<Case> cases = {
        {"fewer pages than the page shown", 3, 20, {"pageSize", "pagesCount", "currentPage"}, 2},
        {"fewer pages, the first shown", 1, 30, {"pageSize", "pagesCount"}, 1},
        {"as many pages", 3, 9, {"pageSize"}, 3},
    };
    for (const Case &c : cases) {
        auto source = numbered(25);
        PaginationProxyModel proxy;
        Tester tester(&proxy, Tester::FailureReportingMode::Fatal);
        proxy.setSourceModel(source.get());
        proxy.setPageSize(10);
        proxy.setCurrentPage(c.startPage);
        Names order;
        // Connected after the setup, so the list holds just the signals of the one page size
        // change below, in the order they were emitted.
        QObject::connect(&proxy, &PaginationProxyModel::pageSizeChanged, [&] { order.push_back("pageSize"); });
        QObject::connect(&proxy, &PaginationProxyModel::pagesCountChanged, [&] { order.push_back("pagesCount"); });
        QObject::connect(&proxy, &PaginationProxyModel::currentPageChanged,
                         [&] { order.push_back("currentPage"); });
        proxy.setPageSize(c.newSize);
        EXPECT_EQ(order, c.signalOrder) << c.what;
        EXPECT_EQ(proxy.currentPage(), c.page) << c.what;
        // Whatever the new size, the page shown must have rows: in the last case page 3 has 25 -
        // 18 = 7.
        EXPECT_GT(proxy.rowCount(), 0) << c.what;
    }
}

TEST(PaginationProxy, BurstOfInsertionsGivesOneCountChange) {
    // The real delay: nothing can fire between the insertions, which run
    // without returning to the event loop.
    auto source = numbered(5);
    PaginationProxyModel proxy;
    Tester tester(&proxy, Tester::FailureReportingMode::Fatal);
    proxy.setSourceModel(source.get());
    proxy.setPageSize(4);
    QSignalSpy countChanged(&proxy, &PaginationProxyModel::countChanged);
    QSignalSpy pagesChanged(&proxy, &PaginationProxyModel::pagesCountChanged);
    for (int i = 0; i < 10; ++i)
        source->appendRow(personRow({"new", "Omsk", "s"}));
    EXPECT_EQ(countChanged.count(), 0);
    // The wait runs the event loop, which lets the delay expire, and returns at the first signal.
    // Ten seconds is just the limit for a slow machine.
    ASSERT_TRUE(countChanged.wait(10000));
    EXPECT_EQ(proxy.count(), 15);
    EXPECT_EQ(pagesChanged.count(), 1);  // 2 pages to 4
    // Three more delays without a signal show that the ten insertions were merged into one change,
    // not merely that the first of several had arrived.
    EXPECT_FALSE(countChanged.wait(3 * PaginationProxyModel::kCountDelay.count()));
    EXPECT_EQ(countChanged.count(), 1);
}

TEST(PaginationProxy, CountAfterAShortDelayAndForwarding) {
    auto source = numbered(3);
    // Even with a delay of zero the signal has to come through the event loop: wait() sees just
    // what is emitted after it starts, so one sent from inside removeRows() would let it time out.
    PaginationProxyModel proxy(0ms, nullptr);
    Tester tester(&proxy, Tester::FailureReportingMode::Fatal);
    proxy.setSourceModel(source.get());
    QSignalSpy countChanged(&proxy, &PaginationProxyModel::countChanged);
    source->removeRows(0, 1);
    ASSERT_TRUE(countChanged.wait(10000));
    EXPECT_EQ(proxy.count(), 2);

    // Forwarded row access works on rows of the whole list.
    EXPECT_TRUE(proxy.setData(1, QStringLiteral("Kursk"), QStringLiteral("city")));
    EXPECT_EQ(proxy.itemData(1).value("city").toString(), QStringLiteral("Kursk"));
    EXPECT_TRUE(proxy.setItemData(0, {{"city", "Orel"}}));
    EXPECT_EQ(proxy.data(0, QStringLiteral("city")).toString(), QStringLiteral("Orel"));
    proxy.setFilterStrings({{"city", "orel"}});
    // Row 0 is r01, since r00 was removed above. The entry "orel" finds "Orel" in any letter case
    // and hides r02, which is in Kursk by now, so removeRow(0) takes r01.
    EXPECT_EQ(namesOf(proxy), (Names{"r01"}));
    EXPECT_TRUE(proxy.removeRow(0));
    EXPECT_TRUE(proxy.checked().isEmpty());

    // A new source replaces the inner model and its settings.
    auto other = numbered(7);
    QSignalSpy pagesChanged(&proxy, &PaginationProxyModel::pagesCountChanged);
    proxy.setSourceModel(other.get());
    // Had the "orel" entry survived the change of source, none of the new rows, all in Omsk or
    // Tula, would be shown.
    EXPECT_EQ(proxy.count(), 7);
    EXPECT_EQ(proxy.rowCount(), 7);
    EXPECT_EQ(pagesChanged.count(), 0);  // one page before and after
}

}  // namespace

}  // namespace pagination_proxy_model_itest
