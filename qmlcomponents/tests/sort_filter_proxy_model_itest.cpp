// The older component set's sort and filter model: paging over a source
// filled page by page, hidden selections, per-role filters with a date
// range, typed sorting, row access and calls forwarded to the source.
#include "models/sort_filter_proxy_model.h"

#include "model_fixture.h"

#include <QAbstractItemModelTester>
#include <QQmlEngine>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace sort_filter_proxy_model_itest {

namespace {

using hlcomponents::SortFilterProxyModel;
using hlcomponents::testing::makePeople;
using hlcomponents::testing::namesOf;
using hlcomponents::testing::Person;
using hlcomponents::testing::SectionRole;
using Tester = QAbstractItemModelTester;
using Names = std::vector<std::string>;

// A source with the optional check-mark and filter-list methods.
class CheckableModel : public QStandardItemModel {
    Q_OBJECT
public:
    QList<int> calls;  // rows checked (>= 0), unchecked (-1 - row); 1000 all, -1000 none

    Q_INVOKABLE void check(int row) { calls.append(row); }
    // Subtracting from -1 keeps row 0 apart from its check: uncheck(0) records -1, check(0)
    // records 0.
    Q_INVOKABLE void uncheck(int row) { calls.append(-1 - row); }
    Q_INVOKABLE void checkAll() { calls.append(1000); }
    Q_INVOKABLE void uncheckAll() { calls.append(-1000); }
    // Fixed answers, so that a test can tell a forwarded result from the empty list given when the
    // call cannot be made.
    Q_INVOKABLE QList<int> checked() { return {2, 4}; }
    Q_INVOKABLE QList<QString> filters(const QString &role) { return {role, QStringLiteral("x")}; }
};

// People r0, r1 and on, without padding, so they are in numeric order just as long as nothing
// sorts them: as text, "r10" comes before "r2". The names are kept in a static vector so that the
// c_str() pointers outlive the call. The next call clears it, so use one result before asking for
// another.
std::vector<Person> numbered(int n) {
    static std::vector<std::string> names;
    names.clear();
    for (int i = 0; i < n; ++i)
        names.push_back("r" + std::to_string(i));
    // Filled in a second loop, once the names are complete: a growing vector moves its strings,
    // and pointers taken earlier could dangle.
    std::vector<Person> people;
    for (int i = 0; i < n; ++i)
        people.push_back({names[i].c_str(), i % 2 ? "Tula" : "Omsk", "s"});
    return people;
}

// Name, city and section. Moscow occurs twice, which gives the sort test a tie, and the names are
// not in alphabetical order, so sorted rows differ from source rows.
const std::vector<Person> kFive = {
    {"Anna", "Moscow", "b"}, {"Boris", "Tula", "a"}, {"Ostap", "Kazan", "b"},
    {"Gleb", "Moscow", "a"}, {"Vera", "Omsk", "c"},
};

// Log lines at debug level, while it lives.
struct Messages {
    // A Qt message handler is a plain function pointer, so the lambda can capture nothing and
    // finds the list through this static. Two instances must therefore not be alive at once: the
    // inner one's end would clear the pointer while the outer one's handler is back in place.
    static inline QStringList *lines = nullptr;
    QStringList captured;
    QtMessageHandler previous;
    Messages() {
        lines = &captured;
        // The message type is ignored, so lines of every level are collected, Qt's own included.
        previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
            lines->append(text);
        });
    }
    ~Messages() {
        // The old handler goes back first; a line logged after the pointer is cleared must not
        // reach the lambda.
        qInstallMessageHandler(previous);
        lines = nullptr;
    }
};

TEST(SortFilterProxy, PageSwitches) {
    SortFilterProxyModel proxy;
    Tester tester(&proxy, Tester::FailureReportingMode::Fatal);
    QSignalSpy pageChanged(&proxy, &SortFilterProxyModel::currentPageChanged);
    // Page size and element count both start at -1, which counts as one page.
    EXPECT_EQ(proxy.pagesCount(), 1);  // both -1
    proxy.switchToPage(2);             // no source yet
    EXPECT_EQ(proxy.currentPage(), 1);

    auto source = makePeople(numbered(20));
    proxy.setSourceModel(source.get());
    EXPECT_EQ(proxy.count(), 20);  // no page window

    struct Refused {
        const char *what;
        int pageSize, elementsCount, page;
    };
    // With 25 elements at 10 a page there are 3 pages, so 4 is the first number past the end. The
    // same proxy serves all cases, so page and signal count must stay untouched from the first to
    // the last.
    const std::vector<Refused> refused = {
        {"the page shown", 10, 25, 1},
        {"page 0", 10, 25, 0},
        {"beyond the last page", 10, 25, 4},
        {"no page size: no page count", 0, 25, 1},
        {"no page size: no page count", 0, 25, 2},
        {"a negative page size", -5, 25, 2},
    };
    for (const Refused &r : refused) {
        proxy.setPageSize(r.pageSize);
        proxy.setElementsCount(r.elementsCount);
        proxy.switchToPage(r.page);
        EXPECT_EQ(proxy.currentPage(), 1) << r.what;
        EXPECT_EQ(pageChanged.count(), 0) << r.what;
    }
    proxy.setPageSize(0);
    EXPECT_EQ(proxy.pagesCount(), 0);
    EXPECT_EQ(proxy.count(), 20);  // the window is off

    // Ten a page, 25 elements, 20 loaded: page 3 must be downloaded first.
    proxy.setPageSize(10);
    EXPECT_EQ(proxy.pagesCount(), 3);
    EXPECT_EQ(namesOf(proxy).front(), "r0");
    // Page 3 would show source rows 20 to 24, but just 20 rows are loaded. The switch is accepted
    // all the same, with a request for the page.
    QSignalSpy download(&proxy, &SortFilterProxyModel::downloadPage);
    QSignalSpy layout(&proxy, &QAbstractItemModel::layoutChanged);
    QSignalSpy removed(&proxy, &QAbstractItemModel::rowsRemoved);
    std::vector<std::string> order;
    QObject::connect(&proxy, &SortFilterProxyModel::downloadPage, [&] { order.push_back("download"); });
    QObject::connect(&proxy, &SortFilterProxyModel::currentPageChanged, [&] { order.push_back("page"); });
    // Written through the property system, by name, as QML does it.
    proxy.setProperty("currentPage", 3);
    EXPECT_EQ(proxy.currentPage(), 3);
    ASSERT_EQ(download.count(), 1);
    EXPECT_EQ(download.at(0).at(0).toInt(), 3);
    EXPECT_EQ(order, (Names{"download", "page"}));
    // Neither a layout change nor a removal: the rows on show stay until the requested ones
    // arrive.
    EXPECT_EQ(layout.count() + removed.count(), 0);  // not re-filtered

    // The navigation signals are emitted from outside and the model acts on them itself. Page 2 is
    // source rows 10 to 19, all loaded, so it is filtered at once and nothing is requested.
    emit proxy.toPrevPage();
    EXPECT_EQ(proxy.currentPage(), 2);
    EXPECT_EQ(namesOf(proxy).front(), "r10");
    EXPECT_EQ(proxy.count(), 10);
    emit proxy.toStartPage();
    EXPECT_EQ(namesOf(proxy).front(), "r0");
    emit proxy.toNextPage();
    EXPECT_EQ(proxy.currentPage(), 2);
    emit proxy.toEndPage();
    EXPECT_EQ(proxy.currentPage(), 3);
    // The second request comes from toEndPage: page 3 is still not loaded. The three switches
    // between loaded pages added none.
    EXPECT_EQ(download.count(), 2);

    // Unknown total: every page up to the page count is shown from the source.
    QSignalSpy elementsChanged(&proxy, &SortFilterProxyModel::elementsCountChanged);
    proxy.setElementsCount(-1);
    proxy.setElementsCount(-1);
    EXPECT_EQ(elementsChanged.count(), 2);  // emitted even when unchanged
    // Both values are -1 again, so there is one page and no window. Going to the start page leaves
    // page 3 and shows all 20 loaded rows.
    proxy.setPageSize(-1);
    emit proxy.toStartPage();
    EXPECT_EQ(proxy.currentPage(), 1);
    EXPECT_EQ(proxy.count(), 20);
}

TEST(SortFilterProxy, HiddenSelections) {
    // get() hands out JavaScript values, which need an engine; the context set below ties the
    // proxy to this one. Declared first, the engine outlives the proxy.
    QQmlEngine engine;
    auto source = makePeople(kFive);
    SortFilterProxyModel proxy;
    QQmlEngine::setContextForObject(&proxy, engine.rootContext());
    Tester tester(&proxy, Tester::FailureReportingMode::Fatal);
    proxy.setSourceModel(source.get());

    // Rows just outside the range, -1 and 5 of five, give an empty map instead of an error.
    EXPECT_TRUE(proxy.get(-1).toVariant().toMap().isEmpty());
    EXPECT_TRUE(proxy.get(5).toVariant().toMap().isEmpty());
    const QVariantMap first = proxy.get(0).toVariant().toMap();
    EXPECT_EQ(first.value("name").toString(), QStringLiteral("Anna"));
    EXPECT_EQ(first.value("city").toString(), QStringLiteral("Moscow"));

    QSignalSpy changed(&proxy, &SortFilterProxyModel::selectedItemsChanged);
    // Selecting stores a snapshot of the row's roles, and rows equal to a stored snapshot are
    // hidden. Anna disappears, and the rows after her move up by one.
    proxy.itemSelected(0);
    EXPECT_EQ(namesOf(proxy), (Names{"Boris", "Ostap", "Gleb", "Vera"}));
    proxy.itemSelected(99);  // an empty snapshot hides nothing
    EXPECT_EQ(proxy.selectedItems().size(), 2);
    EXPECT_EQ(proxy.count(), 4);
    proxy.removeSelection(99);  // out of range: still signals
    EXPECT_EQ(changed.count(), 3);
    // While selected rows are included, Anna is shown again and all 5 rows count. Entry 1, removed
    // here, is the empty snapshot, so Anna's stays at index 0 and hides her once the flag is off.
    proxy.setIncludeSelected(true);
    proxy.removeSelection(1);
    EXPECT_EQ(proxy.count(), 5);
    proxy.setIncludeSelected(false);
    proxy.removeSelection(7);
    EXPECT_EQ(proxy.count(), 4);
    proxy.removeSelection(0);
    EXPECT_EQ(proxy.count(), 5);

    proxy.setSelectedItems({first});
    proxy.setSelectedItems({first});
    // Three signals so far, then three from the removals at 1, 7 and 0, the one at 7 being out of
    // range. The first written list adds the seventh; writing the same list again adds none.
    EXPECT_EQ(changed.count(), 7);
    EXPECT_EQ(proxy.count(), 5);  // written lists take effect at the next re-filter
    proxy.removeAllSelections();
    EXPECT_TRUE(proxy.selectedItems().isEmpty());
}

TEST(SortFilterProxy, Filters) {
    const QDateTime minDate(QDate(2020, 1, 1), QTime(0, 0));
    const QDateTime maxDate(QDate(2021, 1, 1), QTime(0, 0));
    // A date cell is a map whose "type" holds the date and whose "text" is what is displayed.
    const auto dateCell = [](const QDateTime &dt) {
        return QVariantMap{{"type", dt}, {"text", QStringLiteral("date")}};
    };
    struct Case {
        const char *what;
        QVariantMap filterStrings;
        QByteArray filterRole;
        QString filter;
        Names expected;
    };
    // The entries ignore letter case but the single filter does not: "o" finds Boris and the two
    // Moscow rows, while Ostap and Vera have just a capital O, in "Ostap" and "Omsk". The entry
    // {city: a} finds Tula and Kazan, which shows that "zzz" beside it is not applied.
    const std::vector<Case> cases = {
        {"no filter", {}, "", "", {"Anna", "Boris", "Ostap", "Gleb", "Vera"}},
        {"any letter case, literally", {{"city", "MOS"}}, "", "", {"Anna", "Gleb"}},
        {"all entries must match", {{"city", "mos"}, {"name", "gl"}}, "", "", {"Gleb"}},
        {"wildcards are literal", {{"city", "m*"}}, "", "", {}},
        {"unknown roles and empty texts are skipped", {{"nosuch", "x"}, {"name", ""}}, "", "",
         {"Anna", "Boris", "Ostap", "Gleb", "Vera"}},
        {"date cells inside the range; bounds excluded", {{"section", "x"}}, "", "", {"Boris"}},
        {"map cells match on their text; a date cell in range counts as a match", {{"section", "TAG"}}, "", "",
         {"Boris", "Ostap"}},
        {"the entries win over the single filter", {{"city", "a"}}, "", "zzz", {"Ostap", "Boris"}},
        {"single filter over every role, maps by their text", {}, "", "o", {"Anna", "Boris", "Gleb"}},
        {"single filter on a role", {}, "city", "o", {"Anna", "Gleb"}},
        {"single filter on a date role: the range decides", {}, "section", "zzz", {"Boris"}},
        {"single filter on an unknown role accepts all", {}, "nosuch", "zzz",
         {"Anna", "Boris", "Ostap", "Gleb", "Vera"}},
    };
    for (const Case &c : cases) {
        auto source = makePeople(kFive);
        // The section column holds one cell of each kind: exactly the lower bound (Anna), one
        // second inside (Boris), a map with text but no date (Ostap), exactly the upper bound
        // (Gleb). Vera keeps the plain text "c".
        source->item(0)->setData(dateCell(minDate), SectionRole);
        source->item(1)->setData(dateCell(minDate.addSecs(1)), SectionRole);
        source->item(2)->setData(QVariantMap{{"text", QStringLiteral("tag")}}, SectionRole);
        source->item(3)->setData(dateCell(maxDate), SectionRole);
        SortFilterProxyModel proxy;
        Tester tester(&proxy, Tester::FailureReportingMode::Fatal);
        proxy.setSourceModel(source.get());
        proxy.setDate(minDate, maxDate);
        proxy.setFilterRole(c.filterRole);
        proxy.componentComplete();
        proxy.setFilterSyntax(SortFilterProxyModel::FixedString);
        proxy.setFilterString(c.filter);
        proxy.setFilterStrings(c.filterStrings);
        Names shown = namesOf(proxy);
        Names expected = c.expected;
        // Both lists are sorted because these cases test which rows are accepted, not their order.
        std::sort(shown.begin(), shown.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(shown, expected) << c.what;
    }
    // A new model already has a date range, which leaves out the start of 1900 and takes in
    // December 2026. Null bounds lift the limit, so even 1800 passes.
    SortFilterProxyModel proxy;
    EXPECT_FALSE(proxy.getDateRole(QDateTime(QDate(1900, 1, 1), QTime(0, 0))));
    EXPECT_TRUE(proxy.getDateRole(QDateTime(QDate(2026, 12, 14), QTime(0, 0))));
    proxy.setDate(QDateTime(), QDateTime());
    EXPECT_TRUE(proxy.getDateRole(QDateTime(QDate(1800, 1, 1), QTime(0, 0))));
}

TEST(SortFilterProxy, Sorting) {
    auto source = makePeople(kFive);
    SortFilterProxyModel proxy;
    Tester tester(&proxy, Tester::FailureReportingMode::Fatal);
    proxy.setSourceModel(source.get());
    proxy.setSortRole("city");  // takes effect at completion
    proxy.setSortOrder(Qt::DescendingOrder);
    // Before completion the order is already in force but the city role is not: the rows come in
    // descending order of name.
    EXPECT_EQ(namesOf(proxy), (Names{"Vera", "Ostap", "Gleb", "Boris", "Anna"}));
    proxy.componentComplete();
    // Cities now run Tula, Omsk, Moscow, Kazan. Gleb stays ahead of Anna because he was ahead in
    // the previous sorting; in the source Anna comes first.
    EXPECT_EQ(namesOf(proxy), (Names{"Boris", "Vera", "Gleb", "Anna", "Ostap"}));  // ties keep their order
    EXPECT_EQ(proxy.sortOrder(), Qt::DescendingOrder);
    proxy.setSortRole("nosuch");  // Qt's role stays
    // The qualified call reads the integer role kept by Qt's base class, not the role name that
    // this model was given.
    EXPECT_EQ(proxy.QSortFilterProxyModel::sortRole(), hlcomponents::testing::CityRole);

    const QVariant none;
    struct Case {
        QVariant left, right;
        bool expected;
    };
    // An invalid value sorts after a valid one: 1 is less than nothing, but nothing is not less
    // than 1. Numbers and dates compare by value, maps by their "text".
    const std::vector<Case> cases = {
        {none, none, true},
        {none, 1, false},
        {1, none, true},
        {-3, 2, true},
        {QVariant(7u), QVariant(3u), false},
        {1.5, 2.5, true},
        {QDate(2020, 1, 1), QDate(2020, 1, 2), true},
        {QVariantMap{{"text", "a"}}, QVariantMap{{"text", "b"}}, true},
        {QVariantMap{{"text", "b"}}, QVariantMap{{"text", "a"}}, false},
        {QStringLiteral("B"), QStringLiteral("a"), true},  // case-sensitive: 'B' < 'a'
    };
    for (const Case &c : cases)
        EXPECT_EQ(SortFilterProxyModel::isLessThan(c.left, c.right, Qt::CaseSensitive, false), c.expected)
            << c.left.toString().toStdString() << " < " << c.right.toString().toStdString();
}

TEST(SortFilterProxy, RowAccess) {
    auto source = makePeople(kFive);
    SortFilterProxyModel proxy;
    Tester tester(&proxy, Tester::FailureReportingMode::Fatal);
    proxy.setSourceModel(source.get());
    EXPECT_EQ(proxy.data(1, QStringLiteral("city")).toString(), QStringLiteral("Tula"));
    // An unknown role and a row past the end both give an invalid value.
    EXPECT_FALSE(proxy.data(1, QStringLiteral("nosuch")).isValid());
    EXPECT_FALSE(proxy.data(9, QStringLiteral("city")).isValid());
    EXPECT_EQ(proxy.itemData(4).value("name").toString(), QStringLiteral("Vera"));
    EXPECT_TRUE(proxy.itemData(9).isEmpty());

    EXPECT_TRUE(proxy.setData(0, QStringLiteral("Kursk"), QStringLiteral("city")));
    EXPECT_FALSE(proxy.setData(0, QStringLiteral("x"), QStringLiteral("nosuch")));
    EXPECT_FALSE(proxy.setData(9, QStringLiteral("x"), QStringLiteral("city")));
    // Read from the source item itself, to show that the write went through the proxy and was not
    // kept in it.
    EXPECT_EQ(source->item(0)->data(hlcomponents::testing::CityRole).toString(), QStringLiteral("Kursk"));

    // Nothing to write counts as success on an existing row, but the row is checked even then: row
    // 9 fails with the same empty map.
    EXPECT_TRUE(proxy.setItemData(1, {}));
    EXPECT_FALSE(proxy.setItemData(9, {}));
    // Key order: city, nosuch, section. The write stops at the unknown key.
    EXPECT_FALSE(proxy.setItemData(1, {{"city", "Orel"}, {"nosuch", "x"}, {"section", "z"}}));
    // What was written before the unknown key stays, so a failed call can leave a row half
    // changed: the city is new, the section is still "a".
    EXPECT_EQ(proxy.data(1, QStringLiteral("city")).toString(), QStringLiteral("Orel"));
    EXPECT_EQ(proxy.data(1, QStringLiteral("section")).toString(), QStringLiteral("a"));
    EXPECT_TRUE(proxy.setItemData(1, {{"city", "Tver"}, {"section", "z"}}));
    EXPECT_EQ(proxy.data(1, QStringLiteral("section")).toString(), QStringLiteral("z"));

    // A write that moves the row by sorting still lands on that row.
    proxy.setSortRole("name");
    proxy.componentComplete();
    proxy.setSortOrder(Qt::AscendingOrder);
    // Sorted by name, row 0 is Anna. The name comes first in key order, and as Zoya the row moves
    // to the end before its section is written. Written by row number, "moved" would land on
    // Boris, the new row 0, so the write has to follow the row.
    EXPECT_TRUE(proxy.setItemData(0, {{"name", "Zoya"}, {"section", "moved"}}));
    EXPECT_EQ(proxy.data(4, QStringLiteral("section")).toString(), QStringLiteral("moved"));

    EXPECT_TRUE(proxy.removeRow(0));
    EXPECT_EQ(proxy.count(), 4);
    EXPECT_FALSE(proxy.removeRow(9));
}

TEST(SortFilterProxy, ForwardedToTheSource) {
    SortFilterProxyModel proxy;
    Tester tester(&proxy, Tester::FailureReportingMode::Fatal);
    {
        // In a block of its own, so that this capture ends before the second one below begins.
        Messages log;
        proxy.check(0);
        // Without a source check() does nothing and logs nothing, unlike the five calls after it,
        // which log one line each.
        EXPECT_TRUE(log.captured.isEmpty());
        proxy.uncheck(0);
        proxy.checkAll();
        proxy.uncheckAll();
        EXPECT_TRUE(proxy.checked().isEmpty());
        EXPECT_TRUE(proxy.filters(QStringLiteral("name")).isEmpty());
        EXPECT_EQ(log.captured, QStringList(QVector<QString>(5, QStringLiteral("Source model is not set")).toList()));
    }

    CheckableModel checkable;
    // The display role holds the items' text. No sort role is set here, so Qt sorts by that role,
    // its default.
    checkable.setItemRoleNames({{Qt::DisplayRole, "display"}, {Qt::UserRole + 1, "name"}});
    for (const char *name : {"c", "a", "b"})
        checkable.appendRow(new QStandardItem(QString::fromUtf8(name)));
    proxy.setSourceModel(&checkable);
    proxy.setSortOrder(Qt::AscendingOrder);  // a, b, c: row 0 is source row 1
    proxy.check(0);
    proxy.uncheck(2);
    proxy.checkAll();
    proxy.uncheckAll();
    // Row numbers are mapped to the source before the call: row 0 is "a", source row 1; row 2 is
    // "c", source row 0, recorded as -1 - 0 = -1.
    EXPECT_EQ(checkable.calls, (QList<int>{1, -1, 1000, -1000}));
    // The answer is passed on as it is: 2 and 4 are not mapped back to proxy rows, and 4 is not
    // even a row of this three-row model.
    EXPECT_EQ(proxy.checked(), (QList<int>{2, 4}));
    EXPECT_EQ(proxy.filters(QStringLiteral("name")), (QList<QString>{"name", "x"}));

    auto plain = makePeople(kFive);
    proxy.setSourceModel(plain.get());
    // Started after the change of source, so that just the lines of the calls below are collected.
    Messages log;
    // With a source that lacks the method, check() does log, in contrast to the case with no
    // source at all.
    proxy.check(0);
    proxy.uncheck(0);
    proxy.checkAll();
    proxy.uncheckAll();
    EXPECT_TRUE(proxy.checked().isEmpty());
    EXPECT_TRUE(proxy.filters(QStringLiteral("name")).isEmpty());
    const QStringList expected = {
        R"(Cannot invoke "check" method on source model)",   R"(Cannot invoke "uncheck" method on source model)",
        R"(Cannot invoke "checkAll" method on source model)", R"(Cannot invoke "uncheckAll" method on source model)",
        R"(Cannot invoke "checked" method on source model)", R"(Cannot invoke "filters" method on source model)",
    };
    // Qt adds its own lines about the missing methods; ours are all there, in order.
    QStringList ours;
    for (const QString &line : log.captured) {
        if (line.startsWith(QStringLiteral("Cannot invoke")))
            ours << line;
    }
    // The whole list is compared, so each call must log exactly one such line, in the order of the
    // calls.
    EXPECT_EQ(ours, expected);
}

}  // namespace

}  // namespace sort_filter_proxy_model_itest

#include "sort_filter_proxy_model_itest.moc"
