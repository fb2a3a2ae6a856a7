// The table's sort and filter model over a small people list.
#include "models/hl_table_sort_filter_proxy_model.h"

#include "model_fixture.h"

#include <QAbstractItemModelTester>
#include <QDate>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using hlcomponents::HLTableSortFilterProxyModel;
using hlcomponents::testing::makePeople;
using hlcomponents::testing::namesOf;
using hlcomponents::testing::Person;
using Tester = QAbstractItemModelTester;

const std::vector<Person> kPeople = {
    {"Anna", "Moscow", "b"}, {"Boris", "Tula", "a"}, {"Ostap", "Kazan", "b"},
    {"Gleb", "Moscow", "a"}, {"Vera", "Omsk", "c"},
};

TEST(TableSortFilter, Filters) {
    struct Case {
        const char *what;
        std::vector<std::pair<QByteArray, QString>> headers;
        QByteArrayList filterRoles;
        QString filter;
        Qt::CaseSensitivity cs;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"the view's empty search accepts all, whatever the roles", {}, {}, "**", Qt::CaseInsensitive,
         {"Anna", "Boris", "Ostap", "Gleb", "Vera"}},
        {"no filter at all accepts all", {}, {}, "", Qt::CaseInsensitive, {"Anna", "Boris", "Ostap", "Gleb", "Vera"}},
        {"a header filter with no filter roles accepts nothing", {{"city", "*o*"}}, {}, "", Qt::CaseInsensitive, {}},
        {"an empty header pattern is skipped, the roles decide", {{"city", ""}}, {"name"}, "", Qt::CaseInsensitive,
         {"Anna", "Boris", "Ostap", "Gleb", "Vera"}},
        {"a header pattern of two stars is skipped", {{"city", "**"}}, {"name"}, "**", Qt::CaseInsensitive,
         {"Anna", "Boris", "Ostap", "Gleb", "Vera"}},
        {"either filter role may match, any letter case", {}, {"name", "city"}, "*OS*", Qt::CaseInsensitive,
         {"Anna", "Ostap", "Gleb"}},
        {"letter case counts when asked", {}, {"name", "city"}, "*os*", Qt::CaseSensitive, {"Anna", "Gleb"}},
        {"a role outside the filter roles does not count", {}, {"city"}, "*os*", Qt::CaseInsensitive,
         {"Anna", "Gleb"}},
        {"every header filter must match", {{"name", "*a*"}, {"city", "*o*"}}, {"name"}, "", Qt::CaseInsensitive,
         {"Anna", "Vera"}},
        {"header filters and free text together", {{"city", "*o*"}}, {"name"}, "*e*", Qt::CaseInsensitive,
         {"Gleb", "Vera"}},
    };
    for (const Case &c : cases) {
        auto source = makePeople(kPeople);
        HLTableSortFilterProxyModel proxy;
        Tester tester(&proxy, Tester::FailureReportingMode::Fatal);
        proxy.setSource(source.get());
        proxy.setFilterCaseSensitivity(c.cs);
        proxy.setFilterSyntax(HLTableSortFilterProxyModel::Wildcard);
        for (const auto &h : c.headers)
            proxy.setHeaderFilterRole(h.first, h.second);
        for (const QByteArray &r : c.filterRoles)
            proxy.addFilterRole(r);
        proxy.setFilterString(c.filter);
        EXPECT_EQ(namesOf(proxy), c.expected) << c.what;
        EXPECT_EQ(proxy.count(), static_cast<int>(c.expected.size())) << c.what;
    }
}

TEST(TableSortFilter, FilterSettingsSignalBeforeTheyChange) {
    auto source = makePeople(kPeople);
    HLTableSortFilterProxyModel proxy;
    Tester tester(&proxy, Tester::FailureReportingMode::Fatal);
    proxy.setSource(source.get());
    QSignalSpy begin(&proxy, &HLTableSortFilterProxyModel::beginInvalidateFilter);

    proxy.addFilterRole("name");
    proxy.addFilterRole("name");  // already there: no signal
    proxy.addFilterRole("");
    EXPECT_EQ(begin.count(), 1);
    EXPECT_EQ(proxy.filterRoles(), QByteArrayList{"name"});

    proxy.removeFilterRole("");  // signals, changes nothing
    EXPECT_EQ(begin.count(), 2);
    EXPECT_EQ(proxy.filterRoles(), QByteArrayList{"name"});

    proxy.setFilterSyntax(HLTableSortFilterProxyModel::FixedString);
    proxy.setFilterString(QStringLiteral("ra"));
    EXPECT_EQ(begin.count(), 4);
    EXPECT_EQ(proxy.filterSyntax(), HLTableSortFilterProxyModel::FixedString);
    EXPECT_EQ(proxy.filterString(), QStringLiteral("ra"));
    EXPECT_EQ(namesOf(proxy), (std::vector<std::string>{"Vera"}));

    proxy.removeFilterRole("name");
    EXPECT_EQ(namesOf(proxy), std::vector<std::string>{});
    proxy.setHeaderFilterRole("city", QStringLiteral("x"));
    proxy.removeHeaderFilterRole("city");
    EXPECT_EQ(begin.count(), 7);
}

TEST(TableSortFilter, SectionsKeepTheirOrderWhateverTheRowOrder) {
    auto source = makePeople(kPeople);
    HLTableSortFilterProxyModel proxy;
    Tester tester(&proxy, Tester::FailureReportingMode::Fatal);
    proxy.setSource(source.get());
    proxy.setSortRole("name");
    proxy.setSectionRole("section");
    proxy.componentComplete();
    proxy.setSortOrder(Qt::DescendingOrder);
    EXPECT_EQ(namesOf(proxy), (std::vector<std::string>{"Gleb", "Boris", "Ostap", "Anna", "Vera"}));
    proxy.setSortOrder(Qt::AscendingOrder);
    EXPECT_EQ(namesOf(proxy), (std::vector<std::string>{"Boris", "Gleb", "Anna", "Ostap", "Vera"}));
    proxy.setSectionSortOrder(Qt::DescendingOrder);
    proxy.invalidate();
    EXPECT_EQ(namesOf(proxy), (std::vector<std::string>{"Vera", "Anna", "Ostap", "Boris", "Gleb"}));
}

TEST(TableSortFilter, SortRoleByName) {
    auto source = makePeople(kPeople);
    HLTableSortFilterProxyModel proxy;
    Tester tester(&proxy, Tester::FailureReportingMode::Fatal);
    proxy.setSource(source.get());
    QSignalSpy sortRoleChanged(&proxy, &HLTableSortFilterProxyModel::sortRoleChanged);
    QSignalSpy sortOrderChanged(&proxy, &HLTableSortFilterProxyModel::sortOrderChanged);

    // Not completed yet: Qt's role stays, the comparison already follows the name.
    proxy.setSortRole("city");
    EXPECT_EQ(proxy.QSortFilterProxyModel::sortRole(), Qt::DisplayRole);
    proxy.setSortOrder(Qt::AscendingOrder);
    proxy.setSortOrder(Qt::AscendingOrder);
    EXPECT_EQ(sortOrderChanged.count(), 2);
    EXPECT_EQ(namesOf(proxy), (std::vector<std::string>{"Ostap", "Anna", "Gleb", "Vera", "Boris"}));

    proxy.componentComplete();
    EXPECT_EQ(proxy.QSortFilterProxyModel::sortRole(), source->roleNames().key("city"));

    // An unknown name: role 256, and the comparison uses the display text.
    proxy.setSortRole("nosuch");
    proxy.setSortRole("nosuch");
    EXPECT_EQ(sortRoleChanged.count(), 2);
    EXPECT_EQ(proxy.QSortFilterProxyModel::sortRole(), Qt::UserRole);
    EXPECT_EQ(namesOf(proxy), (std::vector<std::string>{"Anna", "Boris", "Gleb", "Ostap", "Vera"}));
    EXPECT_EQ(proxy.roleKey("nosuch"), -1);
}

// A whole sort, and the re-sort of a row added after it, give Qt's own
// order: letter case folded as QString::compare folds it (beyond ASCII,
// surrogate pairs included), or not, or by the locale.
TEST(TableSortFilter, SortOrderIsQtsOrder) {
    const QStringList texts = {
        QStringLiteral("apple"), QStringLiteral("Zebra"), QStringLiteral("APPLE"), QStringLiteral("zebra"),
        QStringLiteral("\u00C4pfel"), QStringLiteral("\u00E4pfel"), QStringLiteral("stra\u00DFe"),
        QStringLiteral("STRASSE"), QStringLiteral("\U00010400x"), QStringLiteral("\U00010428x"),
        QStringLiteral("\U00010428"), QStringLiteral("\u01C5"), QStringLiteral("\u03A3\u0391\u03A3"),
        QStringLiteral("\u03C3\u03B1\u03C2"), QString(), QStringLiteral("10"), QStringLiteral("9"),
        QStringLiteral("Apple"),
    };
    struct Case {
        Qt::CaseSensitivity cs;
        bool localeAware;
    };
    for (const Case c : {Case{Qt::CaseInsensitive, false}, Case{Qt::CaseSensitive, false},
                         Case{Qt::CaseInsensitive, true}}) {
        for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
            SCOPED_TRACE(std::to_string(c.cs) + (c.localeAware ? " locale" : "") + " order " + std::to_string(order));
            QStandardItemModel source;
            source.setItemRoleNames({{Qt::DisplayRole, "display"}});
            for (const QString &text : texts)
                source.appendRow(new QStandardItem(text));
            // A number and a row with no value among the texts.
            auto *number = new QStandardItem;
            number->setData(7, Qt::DisplayRole);
            source.appendRow(number);
            source.appendRow(new QStandardItem);

            HLTableSortFilterProxyModel proxy;
            proxy.setSource(&source);
            proxy.setSortRole("display");
            proxy.componentComplete();
            proxy.setSortCaseSensitivity(c.cs);
            proxy.setSortLocaleAware(c.localeAware);
            proxy.setSortOrder(order);
            QSortFilterProxyModel reference;
            reference.setSourceModel(&source);
            reference.setSortCaseSensitivity(c.cs);
            reference.setSortLocaleAware(c.localeAware);
            reference.sort(0, order);
            EXPECT_EQ(namesOf(proxy), namesOf(reference));

            source.insertRow(3, new QStandardItem(QStringLiteral("\U00010400")));
            source.appendRow(new QStandardItem(QStringLiteral("aPPle")));
            EXPECT_EQ(namesOf(proxy), namesOf(reference));
        }
    }
}

TEST(TableSortFilter, CountFollowsTheRows) {
    auto source = makePeople(kPeople);
    HLTableSortFilterProxyModel proxy;
    Tester tester(&proxy, Tester::FailureReportingMode::Fatal);
    EXPECT_EQ(proxy.count(), 0);
    EXPECT_TRUE(proxy.roleNames().isEmpty());
    proxy.setSource(source.get());
    EXPECT_EQ(proxy.source(), source.get());
    QSignalSpy countChanged(&proxy, &HLTableSortFilterProxyModel::countChanged);
    source->appendRow(hlcomponents::testing::personRow({"Zoya", "Tver", "a"}));
    EXPECT_EQ(countChanged.count(), 1);
    EXPECT_EQ(proxy.count(), 6);
    source->removeRows(0, 2);
    EXPECT_EQ(proxy.count(), 4);
    QObject notAModel;
    proxy.setSource(&notAModel);
    EXPECT_EQ(proxy.source(), nullptr);
    EXPECT_EQ(proxy.count(), 0);
}

TEST(TableSortFilter, VariantComparison) {
    const QVariant none;
    struct Case {
        QVariant left, right;
        Qt::CaseSensitivity cs;
        bool expected;
    };
    const std::vector<Case> cases = {
        {none, none, Qt::CaseSensitive, false},
        {none, 1, Qt::CaseSensitive, false},
        {1, none, Qt::CaseSensitive, true},
        {-1, 2, Qt::CaseSensitive, true},
        {QVariant(2u), QVariant(10u), Qt::CaseSensitive, true},
        {QVariant(-5LL), QVariant(3LL), Qt::CaseSensitive, true},
        {2.5, 2.25, Qt::CaseSensitive, false},
        {QChar('a'), QChar('b'), Qt::CaseSensitive, true},
        {QDate(2020, 1, 2), QDate(2019, 12, 31), Qt::CaseSensitive, false},
        {QDateTime(QDate(2020, 1, 1), QTime(1, 0)), QDateTime(QDate(2020, 1, 1), QTime(2, 0)), Qt::CaseSensitive,
         true},
        {QStringLiteral("a"), QStringLiteral("B"), Qt::CaseInsensitive, true},
        {QStringLiteral("a"), QStringLiteral("B"), Qt::CaseSensitive, false},
        {QStringLiteral("10"), QStringLiteral("9"), Qt::CaseSensitive, true},  // text, not numbers
    };
    for (const Case &c : cases) {
        EXPECT_EQ(HLTableSortFilterProxyModel::isVariantLessThan(c.left, c.right, c.cs, false), c.expected)
            << c.left.toString().toStdString() << " < " << c.right.toString().toStdString();
    }
}

}  // namespace
