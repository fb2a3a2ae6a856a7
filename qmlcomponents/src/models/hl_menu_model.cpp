/*
 * Walks a tree of menu items one level at a time. An index picked on the shown level ends in
 * select(), which opens a nested item, reports a leaf that can't be selected as clicked, or moves
 * the selection to the leaf.
 */
#include "hl_menu_model.h"

namespace hlcomponents {

HLMenuModel::HLMenuModel(QObject *parent) : HLMenuModelItem(true, parent), currentItem_(this) {}

void HLMenuModel::selectMenuItem(int index) {
    if (currentItem_)
        select(currentItem_->getItem(index));
}

void HLMenuModel::selectFooterMenuItem(int index) {
    if (currentItem_)
        select(currentItem_->getFooterItem(index));
}

void HLMenuModel::selectPrevious() {
    if (!currentItem_ || currentItem_->isRoot())
        return;
    if (auto *up = qobject_cast<HLMenuModelItem *>(currentItem_->parent()))
        setCurrentItem(up);
}

void HLMenuModel::select(HLMenuModelItem *item) {
    if (!item || !item->enabled())
        return;
    if (item->isNested()) {
        setCurrentItem(item);
        return;
    }
    if (!item->selectable()) {
        emit menuItemClicked(item->source());
        return;
    }
    // The old leaf is cleared first: both calls carry up through the parents, so the reverse order
    // would unmark ancestors that the two leaves share.
    if (selectedItem_)
        selectedItem_->setSelected(false);
    item->setSelected(true);
    if (selectedItem_ != item) {
        selectedItem_ = item;
        emit selectedItemChanged();
    }
    emit menuItemSelected(item->source());
}

void HLMenuModel::setCurrentItem(HLMenuModelItem *item) {
    if (currentItem_ == item)
        return;
    currentItem_ = item;
    emit currentItemChanged();
}

}  // namespace hlcomponents
