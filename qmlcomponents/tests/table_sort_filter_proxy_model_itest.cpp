// The table's sort and filter model over a small people list.
#include "models/hl_table_sort_filter_proxy_model.h"

#include "model_fixture.h"

#include <QAbstractItemModelTester>
#include <QDate>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <utility>
#include <random>
#include <string>
#include <vector>

namespace table_sort_filter_proxy_model_itest {

namespace {

using hlcomponents::HLTableSortFilterProxyModel;
using hlcomponents::testing::makePeople;
using hlcomponents::testing::namesOf;
using hlcomponents::testing::Person;
using Tester = QAbstractItemModelTester;

// Five rows whose application order differs from their order by name, by city and by section, so a
// sort that does nothing shows up. Anna and Gleb share Moscow, and sections a and b hold two rows
// each, which gives the sort tests equal keys to place.
const std::vector<Person> kPeople = {
    {"Anna", "Moscow", "b"}, {"Boris", "Tula", "a"}, {"Ostap", "Kazan", "b"},
    {"Gleb", "Moscow", "a"}, {"Vera", "Omsk", "c"},
};

// Each case builds a new source and proxy, applies the header patterns, the filter roles and then
// the free text, and compares the names left, in application order. Since no state passes between
// cases, they can be reordered or extended freely.
TEST(TableSortFilter, Filters) {
    struct Case {
        const char *what;
        // Pairs of role name and pattern, handed one by one to setHeaderFilterRole().
        std::vector<std::pair<QByteArray, QString>> headers;
        QByteArrayList filterRoles;
        QString filter;
        Qt::CaseSensitivity cs;
        std::vector<std::string> expected;
    };
    // Two cases traced: *OS* over name and city without letter case keeps Anna and Gleb through
    // Moscow and Ostap through his own name. With letter case, *os* still finds Moscow but no
    // longer the capital O of Ostap. Where header patterns and free text are both given, a row has
    // to pass both: *o* on the city leaves Anna, Gleb and Vera, and *e* on the name then drops
    // Anna.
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
        // Declared before the proxy, so the source outlives the proxy that reads from it.
        auto source = makePeople(kPeople);
        HLTableSortFilterProxyModel proxy;
        // The tester is attached before there is a source, so it also checks the signals of
        // setSource() and of each filter change after it. In Fatal mode a broken model rule ends
        // the whole test program rather than failing one expectation.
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
        // count() is a property apart from the rows themselves, so it is checked against the
        // expected list too, including the case that keeps nothing.
        EXPECT_EQ(proxy.count(), static_cast<int>(c.expected.size())) << c.what;
    }
}

// The spy's count runs on through the whole test, so each expected number is a total since the
// start. A call added in the middle shifts the later totals.
TEST(TableSortFilter, FilterSettingsSignalBeforeTheyChange) {
    auto source = makePeople(kPeople);
    HLTableSortFilterProxyModel proxy;
    Tester tester(&proxy, Tester::FailureReportingMode::Fatal);
    proxy.setSource(source.get());
    QSignalSpy begin(&proxy, &HLTableSortFilterProxyModel::beginInvalidateFilter);

    proxy.addFilterRole("name");
    proxy.addFilterRole("name");  // already there: no signal
    // An empty role name is refused on adding: no signal, and the role list keeps its single
    // entry.
    proxy.addFilterRole("");
    EXPECT_EQ(begin.count(), 1);
    EXPECT_EQ(proxy.filterRoles(), QByteArrayList{"name"});

    proxy.removeFilterRole("");  // signals, changes nothing
    EXPECT_EQ(begin.count(), 2);
    EXPECT_EQ(proxy.filterRoles(), QByteArrayList{"name"});

    // The syntax and the string signal once each, taking the total from 2 to 4. As a fixed string,
    // ra matches inside a value, and name is the one filter role, so Vera alone stays.
    proxy.setFilterSyntax(HLTableSortFilterProxyModel::FixedString);
    proxy.setFilterString(QStringLiteral("ra"));
    EXPECT_EQ(begin.count(), 4);
    EXPECT_EQ(proxy.filterSyntax(), HLTableSortFilterProxyModel::FixedString);
    EXPECT_EQ(proxy.filterString(), QStringLiteral("ra"));
    EXPECT_EQ(namesOf(proxy), (std::vector<std::string>{"Vera"}));

    // The filter string is still ra, but no role is left to look it up in, so no row passes. This
    // call and the two header calls below take the total from 4 to 7; removing a header filter
    // signals just as setting one does.
    proxy.removeFilterRole("name");
    EXPECT_EQ(namesOf(proxy), std::vector<std::string>{});
    proxy.setHeaderFilterRole("city", QStringLiteral("x"));
    proxy.removeHeaderFilterRole("city");
    EXPECT_EQ(begin.count(), 7);
}

// The section is compared first and the name within it, and the sort order turns only the names
// round. Downwards, section a still leads with Gleb before Boris, then b with Ostap before Anna,
// then c with Vera. The sections have an order of their own, set by setSectionSortOrder().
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
    // The names are read after an explicit invalidate(), so the check rests on a whole re-sort
    // under the new section order: c, b, a, with the names inside each still upwards.
    proxy.invalidate();
    EXPECT_EQ(namesOf(proxy), (std::vector<std::string>{"Vera", "Anna", "Ostap", "Boris", "Gleb"}));
}

// Follows the sort role through three states: named before completion, resolved to a number by
// componentComplete(), and set to a name the source does not have.
TEST(TableSortFilter, SortRoleByName) {
    auto source = makePeople(kPeople);
    HLTableSortFilterProxyModel proxy;
    Tester tester(&proxy, Tester::FailureReportingMode::Fatal);
    proxy.setSource(source.get());
    QSignalSpy sortRoleChanged(&proxy, &HLTableSortFilterProxyModel::sortRoleChanged);
    QSignalSpy sortOrderChanged(&proxy, &HLTableSortFilterProxyModel::sortOrderChanged);

    // Not completed yet: Qt's role stays, the comparison already follows the name.
    proxy.setSortRole("city");
    EXPECT_EQ(proxy.sortRoleNumber(), Qt::DisplayRole);
    // Setting the same order again still signals, so two calls count two. The sort role below
    // behaves differently: repeating its name adds no signal.
    proxy.setSortOrder(Qt::AscendingOrder);
    proxy.setSortOrder(Qt::AscendingOrder);
    EXPECT_EQ(sortOrderChanged.count(), 2);
    // Ordered by city: Kazan, Moscow, Moscow, Omsk, Tula. Anna and Gleb tie on Moscow and keep
    // their application order.
    EXPECT_EQ(namesOf(proxy), (std::vector<std::string>{"Ostap", "Anna", "Gleb", "Vera", "Boris"}));

    proxy.componentComplete();
    // roleNames() maps numbers to names, so key() is the lookup the other way round, from city to
    // its number.
    EXPECT_EQ(proxy.sortRoleNumber(), source->roleNames().key("city"));

    // An unknown name: role 256, and the comparison uses the display text.
    proxy.setSortRole("nosuch");
    proxy.setSortRole("nosuch");
    // One signal for city and one for the first nosuch; the repeated name and componentComplete()
    // add none.
    EXPECT_EQ(sortRoleChanged.count(), 2);
    EXPECT_EQ(proxy.sortRoleNumber(), Qt::UserRole);
    EXPECT_EQ(namesOf(proxy), (std::vector<std::string>{"Anna", "Boris", "Gleb", "Ostap", "Vera"}));
    EXPECT_EQ(proxy.roleKey("nosuch"), -1);
}

// A whole sort, and the re-sort of a row added after it, give Qt's own
// order: letter case folded as QString::compare folds it (beyond ASCII,
// surrogate pairs included), or not, or by the locale.
TEST(TableSortFilter, SortOrderIsQtsOrder) {
    // apple, APPLE and Apple are equal once letter case is ignored, so their places test how ties
    // are kept, not just how texts compare. The null string and the digits bring in an empty key
    // and texts that would sort otherwise as numbers.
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
            // The table finds its sort role by name, so the source has to publish display under
            // that name; the reference below sorts by the role number and needs no name.
            source.setItemRoleNames({{Qt::DisplayRole, "display"}});
            for (const QString &text : texts)
                source.appendRow(new QStandardItem(text));
            // A number and a row with no value among the texts.
            auto *number = new QStandardItem;
            // Stored as an int, not as the text 7, so the sort also has to compare values of
            // different types.
            number->setData(7, Qt::DisplayRole);
            source.appendRow(number);
            // An item without data gives an invalid variant, which the comparison places after the
            // values: it is not less than a value, while a value is less than it.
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
            // Qt's proxy keeps its order up to date by default once sort() has been called, so the
            // rows added further down are placed in the reference without another call.
            reference.sort(0, order);
            EXPECT_EQ(namesOf(proxy), namesOf(reference));

            // Both added texts equal present ones when letter case is ignored: the first matches
            // the lone U+10428, the second the three spellings of apple. They test where a new row
            // goes among its equals.
            source.insertRow(3, new QStandardItem(QStringLiteral("\U00010400")));
            source.appendRow(new QStandardItem(QStringLiteral("aPPle")));
            EXPECT_EQ(namesOf(proxy), namesOf(reference));
        }
    }
}

// A whole sort of texts alone, without letter case, gives Qt's own order,
// equal keys in the application's order: keys that begin alike (as table
// rows often do), keys that are the beginnings of others, a zero unit
// against a key's end, letters folded beyond 16 bits and none.
TEST(TableSortFilter, AWholeSortOfTextsIsQtsOrder) {
    enum Role { KeyRole = Qt::UserRole + 1 };
    // A string of one zero unit, which is not the same as an empty string: as a key it has length
    // 1, so it has to sort apart from a key that simply ends there.
    const QString zero(QChar(0));
    const QStringList wide = {QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("b"), QStringLiteral("C"), zero,
                              QStringLiteral("\u00E4"), QStringLiteral("\u00C4"), QStringLiteral("\U00010400"),
                              QStringLiteral("\U00010428"), QStringLiteral("9"), QStringLiteral("10")};
    // Leaves out entries 7 and 8, the two letters beyond 16 bits, so the narrow set has 9 entries
    // and the wide one 11. Each key sort thus runs with and without surrogate pairs.
    const QStringList narrow = wide.mid(0, 7) + wide.mid(9);
    for (const QStringList *letters : {&narrow, &wide}) {
        for (const QString &prefix : {QString(), QStringLiteral("Resource ")}) {
            // The seed depends on the letter set and the prefix, so the four data sets differ yet
            // repeat from run to run. The nine narrow entries give 279 without a prefix and 288
            // with the nine characters of the prefix.
            std::mt19937 random(static_cast<unsigned>(letters->size() * 31 + prefix.size()));
            QStandardItemModel source;
            source.setItemRoleNames({{Qt::DisplayRole, "display"}, {KeyRole, "key"}});
            for (int row = 0; row < 300; ++row) {
                // Every seventh row, starting with row 0, goes without the prefix, so 43 of the
                // 300 keys break the common beginning. With zero to six letters added, some keys
                // are empty or equal the bare prefix.
                QString key = row % 7 ? prefix : QString();
                const int length = static_cast<int>(random() % 7);
                for (int i = 0; i < length; ++i)
                    key += letters->at(static_cast<int>(random() % static_cast<unsigned>(letters->size())));
                // The display text is unique to the row while the keys repeat, so comparing names
                // also shows the order of rows with equal keys.
                auto *item = new QStandardItem(QStringLiteral("r%1").arg(row));
                item->setData(key, KeyRole);
                source.appendRow(item);
            }
            for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
                SCOPED_TRACE(std::to_string(letters->size()) + " letters, prefix \"" + prefix.toStdString()
                             + "\", order " + std::to_string(order));
                HLTableSortFilterProxyModel proxy;
                proxy.setSource(&source);
                proxy.setSortRole("key");
                proxy.componentComplete();
                proxy.setSortCaseSensitivity(Qt::CaseInsensitive);
                proxy.setSortOrder(order);
                QSortFilterProxyModel reference;
                reference.setSourceModel(&source);
                // The reference takes the role number where the table took the name key; both read
                // the same values.
                reference.setSortRole(KeyRole);
                reference.setSortCaseSensitivity(Qt::CaseInsensitive);
                reference.sort(0, order);
                EXPECT_EQ(namesOf(proxy), namesOf(reference));
            }
        }
    }
}

// Qt's own proxy with the same filter and order, to compare with.
class QtsProxy : public QSortFilterProxyModel {
public:
    // A plain field: changing it does not tell Qt's proxy, so the caller has to follow it with
    // invalidateFilter(), which is made public below for that.
    QRegExp filter;
    QByteArrayList filterRoles;
    // Zero is Qt::DisplayRole. It has to be set before the first sort, because lessThan() reads
    // the keys through it.
    int keyRole = 0;

    using QSortFilterProxyModel::invalidateFilter;

protected:
    // The row rule is the table class's own static function, called with no header filters, so
    // what the reference adds is Qt's upkeep of the rows and not a second reading of the pattern.
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override {
        return HLTableSortFilterProxyModel::acceptsRow(sourceModel(), sourceRow, sourceParent, filter, filterRoles, {},
                                                       true);
    }
    // Compares upwards whatever the sort order: Qt's proxy swaps the two sides itself for a
    // descending sort, so handling the order here would turn it round twice.
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override {
        return HLTableSortFilterProxyModel::isVariantLessThan(left.data(keyRole), right.data(keyRole),
                                                              sortCaseSensitivity(), false);
    }
};

// Rows come, go and change (many with equal keys), the filter and the sort
// change, and the table keeps the rows Qt's own proxy keeps, in its order:
// with no filter and no sort, through the switch to a mapping and back.
TEST(TableSortFilter, FollowsQtsProxyThroughRandomChanges) {
    enum Role { KeyRole = Qt::UserRole + 1, TagRole };
    // b and B are equal only when letter case is ignored. With four keys over a dozen or more
    // rows, ties are frequent, and a tie put in another order shows in the names.
    const QStringList keys = {QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("c"), QStringLiteral("B")};
    const QStringList tags = {QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("xy")};
    const QStringList filters = {QStringLiteral("**"), QStringLiteral("*x*"), QStringLiteral("*y*"), QString()};
    for (unsigned seed = 1; seed <= 24; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        // Gives 0 to n - 1 and needs n above zero, since the remainder by zero is undefined. That
        // is why the steps below check the row count before drawing a row.
        auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        // Goes up with each row made and is not reset within a seed, so a removed row's name does
        // not come back and a mismatch points to one row.
        int serial = 0;
        auto makeRow = [&] {
            auto *item = new QStandardItem(QStringLiteral("r%1").arg(serial++));
            item->setData(keys.at(pick(keys.size())), KeyRole);
            item->setData(tags.at(pick(tags.size())), TagRole);
            return item;
        };
        QStandardItemModel source;
        source.setItemRoleNames({{Qt::DisplayRole, "display"}, {KeyRole, "key"}, {TagRole, "tag"}});
        for (int i = 0; i < 12; ++i)
            source.appendRow(makeRow());

        HLTableSortFilterProxyModel proxy;
        Tester tester(&proxy, Tester::FailureReportingMode::Fatal);
        proxy.setSource(&source);
        // A role is named but no order is set, on either side, so both start in application order
        // and stay there until step kind 6 first sorts them.
        proxy.setSortRole("key");
        proxy.componentComplete();
        proxy.addFilterRole("tag");
        proxy.setFilterSyntax(HLTableSortFilterProxyModel::Wildcard);
        QtsProxy reference;
        reference.keyRole = KeyRole;
        reference.filterRoles = {"tag"};
        // Case sensitive here while the table keeps its own setting; the tags and patterns are all
        // lower case, so the two cannot differ on that. The pattern is in place before the source
        // is set, so the first mapping already uses it.
        reference.filter = QRegExp(QString(), Qt::CaseSensitive, QRegExp::Wildcard);
        reference.setSourceModel(&source);
        if (seed % 2 == 0) {
            proxy.setSortCaseSensitivity(Qt::CaseInsensitive);
            reference.setSortCaseSensitivity(Qt::CaseInsensitive);
        }

        for (int step = 0; step < 150; ++step) {
            const int rows = source.rowCount();
            // Inserts take two of eight draws and add two rows on average, half a row a step.
            // Removals take at most 0.375, so the source tends to grow rather than run empty.
            switch (pick(8)) {
            case 0:
            case 1: {
                // One to three rows in one insert.
                QList<QStandardItem *> items;
                for (int n = 1 + pick(3); n > 0; --n)
                    items.append(makeRow());
                // Inserting the list through the root item reports all its rows in one signal,
                // where single appends would report them one by one. Drawing from rows + 1 allows
                // a place after the last row. The model takes over the items.
                source.invisibleRootItem()->insertRows(pick(rows + 1), items);
                break;
            }
            case 2:
                if (rows > 0)
                    source.removeRow(pick(rows));
                break;
            case 3:
                if (rows > 0)
                    source.item(pick(rows))->setData(keys.at(pick(keys.size())), KeyRole);
                break;
            case 4:
                if (rows > 0)
                    source.item(pick(rows))->setData(tags.at(pick(tags.size())), TagRole);
                break;
            case 5: {
                const QString filter = filters.at(pick(filters.size()));
                // Both sides have to get the same pattern within one step, as the names are
                // compared right after it.
                proxy.setFilterString(filter);
                reference.filter.setPattern(filter);
                reference.invalidateFilter();
                break;
            }
            case 6:
                // One draw in three of one in eight, so about six sorts in 150 steps. That leaves
                // long stretches of changes between sorts, and some before the first.
                if (pick(3) == 0) {
                    const auto order = pick(2) ? Qt::AscendingOrder : Qt::DescendingOrder;
                    proxy.setSortOrder(order);
                    reference.sort(0, order);
                }
                break;
            case 7:
                // Two rows at least, so that rows - 1 is a valid bound for the draw. The count is
                // cut at the end: with 5 rows and first at 3, a draw of three removes two.
                if (rows > 1) {
                    const int first = pick(rows - 1);
                    source.removeRows(first, std::min(rows - first, 1 + pick(3)));
                }
                break;
            }
            // Compared after each step and stopped at the first difference, since the steps after
            // it would only carry the same damage on. The seed and the step number are enough to
            // repeat it.
            ASSERT_EQ(namesOf(proxy), namesOf(reference)) << "step " << step;
        }
    }
}

// Row header changes reach the rows shown, in runs; a range past the end,
// as a careless model may report, ends at the last row.
TEST(TableSortFilter, RowHeaderChangesFollowTheMapping) {
    for (const bool sorted : {false, true}) {
        SCOPED_TRACE(sorted ? "sorted" : "as given");
        auto source = makePeople(kPeople);
        HLTableSortFilterProxyModel proxy;
        Tester tester(&proxy, Tester::FailureReportingMode::Fatal);
        proxy.setSource(source.get());
        // Naming the role alone leaves the rows as given; setSortOrder() is what starts the sort,
        // so both passes can share this setup.
        proxy.setSortRole("name");
        proxy.componentComplete();
        if (sorted)
            proxy.setSortOrder(Qt::DescendingOrder);
        QSignalSpy spy(&proxy, &QAbstractItemModel::headerDataChanged);
        emit source->headerDataChanged(Qt::Vertical, 1, INT_MAX);
        // Source rows 1 to 4 land on rows 3, 1, 2 and 0 when sorted downwards. The signal has to
        // come out as one run from 0 to 3, not as four single rows in source order.
        std::vector<std::pair<int, int>> runs;
        for (const QList<QVariant> &args : qAsConst(spy))
            runs.emplace_back(args.at(1).toInt(), args.at(2).toInt());
        // Boris, Ostap, Gleb, Vera: rows 1 to 4 as given; sorted by name
        // downwards (Vera Ostap Gleb Boris Anna) rows 0 to 3.
        EXPECT_EQ(runs, (std::vector<std::pair<int, int>>{sorted ? std::make_pair(0, 3) : std::make_pair(1, 4)}));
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
    // Connected after the source is set, so the signal of that change is not counted and the
    // append alone accounts for the one expected.
    QSignalSpy countChanged(&proxy, &HLTableSortFilterProxyModel::countChanged);
    source->appendRow(hlcomponents::testing::personRow({"Zoya", "Tver", "a"}));
    EXPECT_EQ(countChanged.count(), 1);
    EXPECT_EQ(proxy.count(), 6);
    source->removeRows(0, 2);
    EXPECT_EQ(proxy.count(), 4);
    // setSource() takes a plain QObject. One that is not an item model leaves the proxy with no
    // source and no rows, rather than with the former model.
    QObject notAModel;
    proxy.setSource(&notAModel);
    EXPECT_EQ(proxy.source(), nullptr);
    EXPECT_EQ(proxy.count(), 0);
}

// Calls the static comparison directly, without a model or a sort. A missing value is not less
// than another one or than a real value, while a real value is less than a missing one, which puts
// rows without a value last in an upward sort.
TEST(TableSortFilter, VariantComparison) {
    const QVariant none;
    struct Case {
        QVariant left, right;
        Qt::CaseSensitivity cs;
        bool expected;
    };
    // The pairs are chosen so that a wrong conversion shows: 2 is below 10 as a number, though as
    // text 10 would come first, and the strings 10 and 9 go the other way. With letter case, a
    // follows B, because capitals have the lower codes.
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

}  // namespace table_sort_filter_proxy_model_itest
