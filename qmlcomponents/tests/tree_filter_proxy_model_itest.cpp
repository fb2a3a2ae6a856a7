// The tree filter over a small tree of people, beside the table's filter
// where the two differ.
#include "models/hl_table_sort_filter_proxy_model.h"
#include "models/hl_tree_filter_proxy_model.h"

#include "model_fixture.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tree_filter_proxy_model_itest {

namespace {

using hlcomponents::HLTableSortFilterProxyModel;
using hlcomponents::HLTreeFilterProxyModel;
using hlcomponents::testing::makePeople;
using hlcomponents::testing::Person;
using hlcomponents::testing::personRow;
using Tester = QAbstractItemModelTester;
using Names = std::vector<std::string>;

// Anna (Moscow): Boris (Tula), Vera (Omsk)
// Gleb (Omsk): Anna (Moscow)
// x**y (Tula)
std::unique_ptr<QStandardItemModel> makeTree() {
    // The third field is the same for all rows, so no case can tell rows apart by it.
    auto model = makePeople({{"Anna", "Moscow", "a"}, {"Gleb", "Omsk", "a"}, {"x**y", "Tula", "a"}});
    // appendRow hands the new items to the model, which deletes them with their parent. item(0) is
    // Anna, the first top-level row.
    model->item(0)->appendRow(personRow({"Boris", "Tula", "a"}));
    model->item(0)->appendRow(personRow({"Vera", "Omsk", "a"}));
    // A second Anna, this time below Gleb. A filter on "Anna" matches her but not her parent,
    // which is what the hidden-child case needs.
    model->item(1)->appendRow(personRow({"Anna", "Moscow", "a"}));
    return model;
}

// Every row shown, as a path of names, depth first.
void collect(const QAbstractItemModel &model, const QModelIndex &parent, const std::string &prefix, Names &out) {
    // Rows are counted and indexed through the model passed in, so a proxy reports only what it
    // lets through. A node without children gives a row count of 0, which ends the recursion.
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        const std::string path = prefix + index.data().toString().toStdString();
        // The path is stored before descending, so a parent precedes its children: "Gleb", then
        // "Gleb/Anna".
        out.push_back(path);
        collect(model, index, path + "/", out);
    }
}

Names treeOf(const QAbstractItemModel &model) {
    Names out;
    // The invalid index stands for the root, so the walk starts at the top-level rows with no
    // prefix.
    collect(model, {}, "", out);
    return out;
}

const Names kAll = {"Anna", "Anna/Boris", "Anna/Vera", "Gleb", "Gleb/Anna", "x**y"};

// Puts the same settings on both filters over the same source and compares what each shows. The
// table's expectation covers top-level rows only, the tree's covers full paths.
TEST(TreeFilter, Filters) {
    struct Case {
        const char *what;
        std::vector<std::pair<QByteArray, QString>> headers;
        QByteArrayList filterRoles;
        QString filter;
        HLTreeFilterProxyModel::FilterSyntax syntax;
        Names tree;   // what the tree filter shows
        Names table;  // what the table's filter shows of the top level
    };
    // Matching is case-sensitive, as "o|B" over name and city shows: Anna passes by the "o" in
    // Moscow and Boris by his name, while Vera and Gleb, both in Omsk, have neither letter. In the
    // last case x**y passes the city pattern with Tula but fails "^[A-Z]", and Gleb's Omsk hides
    // him together with the Anna below him.
    const std::vector<Case> cases = {
        {"two stars and no header filter accept all", {}, {}, "**", HLTreeFilterProxyModel::Wildcard, kAll,
         {"Anna", "Gleb", "x**y"}},
        {"an empty header pattern matches every row", {{"city", ""}}, {"name"}, "", HLTreeFilterProxyModel::Wildcard,
         kAll, {"Anna", "Gleb", "x**y"}},
        {"two stars count literally as a fixed string", {{"city", ""}}, {"name"}, "**",
         HLTreeFilterProxyModel::FixedString, {"x**y"}, {"Anna", "Gleb", "x**y"}},
        {"a header filter and no filter roles accept nothing", {{"city", "Omsk"}}, {}, "",
         HLTreeFilterProxyModel::FixedString, {}, {}},
        {"a matching child under a parent that does not match is hidden", {}, {"name"}, "Anna",
         HLTreeFilterProxyModel::FixedString, {"Anna"}, {"Anna"}},
        {"any filter role may match, every level on its own", {}, {"name", "city"}, "o|B",
         HLTreeFilterProxyModel::RegExp, {"Anna", "Anna/Boris"}, {"Anna"}},
        {"header filters must all match", {{"city", "^(Moscow|Tula)$"}, {"name", "^[A-Z]"}}, {"name"}, "",
         HLTreeFilterProxyModel::RegExp, {"Anna", "Anna/Boris"}, {"Anna"}},
    };
    for (const Case &c : cases) {
        // Each case gets a new tree and new proxies, so no setting carries over. The source is
        // declared first and therefore destroyed last, after the proxies and testers that point to
        // it.
        auto source = makeTree();
        HLTreeFilterProxyModel tree;
        // Attached while the proxy is still empty, so the model's consistency is checked through
        // the source change and each filter change below. Fatal mode aborts the run at the first
        // violation.
        Tester treeTester(&tree, Tester::FailureReportingMode::Fatal);
        HLTableSortFilterProxyModel table;
        Tester tableTester(&table, Tester::FailureReportingMode::Fatal);
        tree.setSource(source.get());
        table.setSource(source.get());
        tree.setFilterSyntax(c.syntax);
        // The cast carries the number over, so both enums must give the same value to the same
        // syntax.
        table.setFilterSyntax(static_cast<HLTableSortFilterProxyModel::FilterSyntax>(c.syntax));
        for (const auto &h : c.headers) {
            tree.setHeaderFilterRole(h.first, h.second);
            table.setHeaderFilterRole(h.first, h.second);
        }
        for (const QByteArray &r : c.filterRoles) {
            tree.addFilterRole(r);
            table.addFilterRole(r);
        }
        tree.setFilterString(c.filter);
        table.setFilterString(c.filter);
        EXPECT_EQ(treeOf(tree), c.tree) << c.what;
        EXPECT_EQ(hlcomponents::testing::namesOf(table), c.table) << c.what;
        // count() covers the top level alone: with Anna and Anna/Boris shown it is 1.
        EXPECT_EQ(tree.count(), tree.rowCount()) << c.what;
    }
}

TEST(TreeFilter, SignalsCountAndRoles) {
    auto source = makeTree();
    HLTreeFilterProxyModel tree;
    Tester tester(&tree, Tester::FailureReportingMode::Fatal);
    EXPECT_TRUE(tree.roleNames().isEmpty());
    // The spy is created before the source is set, so it sees the change from no rows to three,
    // which must arrive as one signal and not one per row.
    QSignalSpy countChanged(&tree, &HLTreeFilterProxyModel::countChanged);
    tree.setSource(source.get());
    EXPECT_EQ(tree.source(), source.get());
    EXPECT_EQ(tree.count(), 3);
    EXPECT_EQ(countChanged.count(), 1);
    EXPECT_EQ(tree.roleKey("city"), hlcomponents::testing::CityRole);
    EXPECT_EQ(tree.roleKey("nosuch"), -1);

    // modelFiltered comes after the filter has been re-run.
    tree.addFilterRole("name");
    // Neither a repeated role nor an empty name is added, so the list keeps its single entry.
    tree.addFilterRole("name");
    tree.addFilterRole("");
    EXPECT_EQ(tree.filterRoles(), QByteArrayList{"name"});
    tree.setFilterSyntax(HLTreeFilterProxyModel::FixedString);
    // Connected only after the role and syntax are set, so just the filter string's signal is
    // recorded. The single element 1 checks two things: the signal came once, and only Gleb was
    // left by then.
    std::vector<int> rowsWhenFiltered;
    QObject::connect(&tree, &HLTreeFilterProxyModel::modelFiltered,
                     [&] { rowsWhenFiltered.push_back(tree.rowCount()); });
    tree.setFilterString(QStringLiteral("Gleb"));
    EXPECT_EQ(rowsWhenFiltered, std::vector<int>{1});
    EXPECT_EQ(tree.filterString(), QStringLiteral("Gleb"));
    EXPECT_EQ(tree.filterSyntax(), HLTreeFilterProxyModel::FixedString);
    EXPECT_EQ(tree.count(), 1);

    // Insertions at any level refresh the top-level count.
    source->appendRow(personRow({"Gleb", "Tula", "a"}));
    EXPECT_EQ(tree.count(), 2);
    // item(1) is the first Gleb. The new child matches, but it lies below the top level, so the
    // count stays at 2.
    source->item(1)->appendRow(personRow({"Gleb", "Omsk", "a"}));
    EXPECT_EQ(tree.count(), 2);

    // With the last role gone there is nothing to compare "Gleb" with, so no row is accepted.
    tree.removeFilterRole("name");
    EXPECT_EQ(tree.count(), 0);
    tree.setSource(nullptr);
    EXPECT_EQ(tree.source(), nullptr);
}

}  // namespace

}  // namespace tree_filter_proxy_model_itest
