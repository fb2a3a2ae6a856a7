// The side menu's tree: levels, path selection and footer items.
#include "models/hl_menu_model.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace menu_model_itest {

namespace {

using hlcomponents::HLMenuModel;
using hlcomponents::HLMenuModelItem;

// model
//   a: a1: a1x;  a2 (an action, not selectable)
//   b
//   c (disabled)
//   f (footer)
//   g: g1 (footer)
struct Menu {
    HLMenuModel model;
    HLMenuModelItem *a, *a1, *a1x, *a2, *b, *c, *f, *g, *g1;

    Menu() {
        a = add(&model, "a");
        a1 = add(a, "a1");
        a1x = add(a1, "a1x");
        a2 = add(a, "a2");
        a2->setSelectable(false);
        b = add(&model, "b");
        c = add(&model, "c");
        c->setEnabled(false);
        f = add(&model, "f");
        f->setFooter(true);
        g = add(&model, "g");
        g1 = add(g, "g1");
        g1->setFooter(true);
    }

    static HLMenuModelItem *add(HLMenuModelItem *parent, const char *name) {
        auto *item = new HLMenuModelItem(parent);
        item->setText(QString::fromUtf8(name));
        item->setSource(QString::fromUtf8(name));
        parent->appendChild(item);
        return item;
    }

    // The names of the selected items, root first.
    std::vector<std::string> selected() const {
        std::vector<std::string> names;
        if (model.selected())
            names.push_back("root");
        for (HLMenuModelItem *item : {a, a1, a1x, a2, b, c, f, g, g1}) {
            if (item->selected())
                names.push_back(item->text().toStdString());
        }
        return names;
    }
};

TEST(MenuModel, DescendsSelectsAlongThePathAndReturns) {
    Menu m;
    QSignalSpy current(&m.model, &HLMenuModel::currentItemChanged);
    QSignalSpy selectedItem(&m.model, &HLMenuModel::selectedItemChanged);
    QSignalSpy picked(&m.model, &HLMenuModel::menuItemSelected);
    QSignalSpy clicked(&m.model, &HLMenuModel::menuItemClicked);
    EXPECT_EQ(m.model.currentItem(), &m.model);
    EXPECT_EQ(m.model.selectedItem(), nullptr);

    m.model.selectMenuItem(0);  // a: down one level, nothing selected
    m.model.selectMenuItem(0);  // a1
    EXPECT_EQ(m.model.currentItem(), m.a1);
    EXPECT_EQ(current.count(), 2);
    EXPECT_EQ(picked.count(), 0);
    EXPECT_TRUE(m.selected().empty());

    m.model.selectMenuItem(0);  // a1x, two levels down
    EXPECT_EQ(m.selected(), (std::vector<std::string>{"root", "a", "a1", "a1x"}));
    EXPECT_EQ(m.model.selectedItem(), m.a1x);
    ASSERT_EQ(picked.count(), 1);
    EXPECT_EQ(picked.at(0).at(0).toString(), QStringLiteral("a1x"));

    m.model.selectPrevious();
    m.model.selectMenuItem(1);  // a2: an action only
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.at(0).at(0).toString(), QStringLiteral("a2"));
    EXPECT_EQ(m.model.selectedItem(), m.a1x);
    EXPECT_EQ(m.selected(), (std::vector<std::string>{"root", "a", "a1", "a1x"}));

    m.model.selectPrevious();
    EXPECT_EQ(m.model.currentItem(), &m.model);
    const int moves = current.count();
    m.model.selectPrevious();  // at the root: stays
    EXPECT_EQ(m.model.currentItem(), &m.model);
    EXPECT_EQ(current.count(), moves);

    m.model.selectMenuItem(1);  // b: the old path is cleared first
    EXPECT_EQ(m.selected(), (std::vector<std::string>{"root", "b"}));
    EXPECT_EQ(m.model.selectedItem(), m.b);
    EXPECT_EQ(selectedItem.count(), 2);

    // Making the selected item unselectable deselects its path.
    m.b->setSelectable(false);
    EXPECT_TRUE(m.selected().empty());
}

TEST(MenuModel, IgnoredSelections) {
    Menu m;
    QSignalSpy current(&m.model, &HLMenuModel::currentItemChanged);
    QSignalSpy picked(&m.model, &HLMenuModel::menuItemSelected);
    QSignalSpy clicked(&m.model, &HLMenuModel::menuItemClicked);
    m.model.selectMenuItem(2);   // c is disabled
    m.model.selectMenuItem(4);   // beyond the non-footer children (a, b, c, g)
    m.model.selectMenuItem(-1);
    m.model.selectFooterMenuItem(1);  // only one footer child
    EXPECT_EQ(current.count() + picked.count() + clicked.count(), 0);
    EXPECT_TRUE(m.selected().empty());

    m.model.selectFooterMenuItem(0);
    EXPECT_EQ(m.model.selectedItem(), m.f);
    EXPECT_EQ(m.model.getItem(3), m.g);  // footer items are counted apart
}

TEST(MenuModel, ChildrenLists) {
    Menu m;
    const auto items = [](const QVariant &v) {
        std::vector<HLMenuModelItem *> out;
        for (const QVariant &e : v.toList())
            out.push_back(qvariant_cast<HLMenuModelItem *>(e));
        return out;
    };
    EXPECT_EQ(items(m.model.childrenData()), (std::vector<HLMenuModelItem *>{m.a, m.b, m.c, m.g}));
    EXPECT_EQ(items(m.model.childrenFooterData()), (std::vector<HLMenuModelItem *>{m.f}));
    // Footer-only children: an empty list, not undefined.
    EXPECT_TRUE(m.g->childrenData().isValid());
    EXPECT_TRUE(m.g->childrenData().toList().isEmpty());
    EXPECT_TRUE(m.g->isNested());
    // No children at all: undefined.
    EXPECT_FALSE(m.b->childrenData().isValid());
    EXPECT_FALSE(m.b->childrenFooterData().isValid());
    EXPECT_FALSE(m.b->isNested());

    EXPECT_TRUE(m.model.isRoot());
    for (HLMenuModelItem *item : {m.a, m.a1, m.a1x, m.b, m.g1})
        EXPECT_FALSE(item->isRoot());
    EXPECT_EQ(m.a->iconSize(), 16);

    // A child destroyed on its own leaves the lists, not a dangling entry.
    delete m.c;
    EXPECT_EQ(items(m.model.childrenData()), (std::vector<HLMenuModelItem *>{m.a, m.b, m.g}));
}

}  // namespace

}  // namespace menu_model_itest
