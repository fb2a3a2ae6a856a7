#pragma once

#include "hl_menu_model_item.h"

#include <QPointer>
#include <QVariant>

namespace hlcomponents {

// The root of the side menu's tree: the level shown and the selected leaf.
class HLMenuModel : public HLMenuModelItem {
    Q_OBJECT
    Q_PROPERTY(hlcomponents::HLMenuModelItem *currentItem READ currentItem NOTIFY currentItemChanged)
    Q_PROPERTY(hlcomponents::HLMenuModelItem *selectedItem READ selectedItem NOTIFY selectedItemChanged)

public:
    explicit HLMenuModel(QObject *parent = nullptr);

    HLMenuModelItem *currentItem() const { return currentItem_; }
    HLMenuModelItem *selectedItem() const { return selectedItem_; }

    Q_INVOKABLE void selectMenuItem(int index);
    Q_INVOKABLE void selectFooterMenuItem(int index);
    Q_INVOKABLE void selectPrevious();

signals:
    void currentItemChanged();
    void selectedItemChanged();
    void menuItemSelected(QVariant source);
    void menuItemClicked(QVariant source);

private:
    void select(HLMenuModelItem *item);
    void setCurrentItem(HLMenuModelItem *item);

    // References into the tree, not owned.
    QPointer<HLMenuModelItem> currentItem_;
    QPointer<HLMenuModelItem> selectedItem_;
};

}  // namespace hlcomponents
