/*
 * Holds one node of the menu tree and its weak list of children, which QML fills through the list
 * property callbacks. Lookups and the lists given to views filter that one list by the footer flag
 * and skip children already destroyed. Selection travels the other way, along the QObject parents.
 */
#include "hl_menu_model_item.h"

namespace hlcomponents {

namespace {

// Stores a value and signals only when it changed.
template <typename T, typename Signal>
void assign(HLMenuModelItem *item, T &field, const T &value, Signal changed) {
    if (field == value)
        return;
    field = value;
    emit(item->*changed)();
}

void appendItem(QQmlListProperty<HLMenuModelItem> *list, HLMenuModelItem *child) {
    static_cast<HLMenuModelItem *>(list->object)->appendChild(child);
}

// Destroyed children still count here, and itemAt() gives null for them, so the two agree on
// positions.
int countItems(QQmlListProperty<HLMenuModelItem> *list) {
    return static_cast<QList<QPointer<HLMenuModelItem>> *>(list->data)->size();
}

HLMenuModelItem *itemAt(QQmlListProperty<HLMenuModelItem> *list, int i) {
    return static_cast<QList<QPointer<HLMenuModelItem>> *>(list->data)->at(i);
}

}  // namespace

HLMenuModelItem::HLMenuModelItem(bool root, QObject *parent) : QObject(parent), root_(root) {}

QQmlListProperty<HLMenuModelItem> HLMenuModelItem::childrenItems() {
    return QQmlListProperty<HLMenuModelItem>(this, &children_, &appendItem, &countItems, &itemAt, nullptr);
}

void HLMenuModelItem::appendChild(HLMenuModelItem *child) {
    children_.append(child);
}

HLMenuModelItem *HLMenuModelItem::child(bool footer, int i) const {
    if (i < 0)
        return nullptr;
    for (const QPointer<HLMenuModelItem> &c : children_) {
        // The index drops only on a match, as && stops early. For children A, footer F, B,
        // getItem(1) passes A with 1, skips F, and returns B at 0.
        if (c && c->footer() == footer && i-- == 0)
            return c;
    }
    return nullptr;
}

HLMenuModelItem *HLMenuModelItem::getItem(int i) const {
    return child(false, i);
}

HLMenuModelItem *HLMenuModelItem::getFooterItem(int i) const {
    return child(true, i);
}

void HLMenuModelItem::setText(const QString &text) {
    assign(this, text_, text, &HLMenuModelItem::textChanged);
}

void HLMenuModelItem::setSource(const QVariant &source) {
    assign(this, source_, source, &HLMenuModelItem::sourceChanged);
}

void HLMenuModelItem::setIcon(const QString &icon) {
    assign(this, icon_, icon, &HLMenuModelItem::iconChanged);
}

void HLMenuModelItem::setIconSource(const QString &iconSource) {
    assign(this, iconSource_, iconSource, &HLMenuModelItem::iconSourceChanged);
}

void HLMenuModelItem::setIconSize(int size) {
    assign(this, iconSize_, size, &HLMenuModelItem::iconSizeChanged);
}

void HLMenuModelItem::setEnabled(bool enabled) {
    assign(this, enabled_, enabled, &HLMenuModelItem::enabledChanged);
}

void HLMenuModelItem::setSelected(bool selected) {
    if ((selected && !selectable_) || selected == selected_)
        return;
    // Ancestors change before this item, so they are up to date when its signal fires. The climb
    // ends at a parent already in the wanted state or, when selecting, at one that is not
    // selectable.
    if (auto *parentItem = qobject_cast<HLMenuModelItem *>(parent()))
        parentItem->setSelected(selected);
    selected_ = selected;
    emit selectedChanged();
}

void HLMenuModelItem::setSelectable(bool selectable) {
    assign(this, selectable_, selectable, &HLMenuModelItem::selectableChanged);
    // Works although selectable_ is already false, since setSelected() refuses only selecting.
    if (!selectable && selected_)
        setSelected(false);
}

void HLMenuModelItem::setFooter(bool footer) {
    assign(this, footer_, footer, &HLMenuModelItem::footerChanged);
}

bool HLMenuModelItem::isNested() const {
    for (const QPointer<HLMenuModelItem> &c : children_) {
        if (c)
            return true;
    }
    return false;
}

// A leaf gives an invalid QVariant, while a nested item with no child of the asked kind gives an
// empty list.
QVariant HLMenuModelItem::childrenList(bool footer) const {
    if (!isNested())
        return {};
    QVariantList list;
    for (const QPointer<HLMenuModelItem> &c : children_) {
        if (c && c->footer() == footer)
            list.append(QVariant::fromValue(c.data()));
    }
    return list;
}

QVariant HLMenuModelItem::childrenData() const {
    return childrenList(false);
}

QVariant HLMenuModelItem::childrenFooterData() const {
    return childrenList(true);
}

}  // namespace hlcomponents
