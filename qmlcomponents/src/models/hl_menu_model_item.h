#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlListProperty>
#include <QString>
#include <QVariant>

namespace hlcomponents {

// One entry of the side menu, declared in QML: a nested item opens a level,
// a leaf is selectable or a plain action, footer items are listed apart.
class HLMenuModelItem : public QObject {
    Q_OBJECT
    Q_CLASSINFO("DefaultProperty", "childrenItems")
    Q_PROPERTY(QQmlListProperty<hlcomponents::HLMenuModelItem> childrenItems READ childrenItems)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QVariant source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QString icon READ icon WRITE setIcon NOTIFY iconChanged)
    Q_PROPERTY(QString iconSource READ iconSource WRITE setIconSource NOTIFY iconSourceChanged)
    Q_PROPERTY(int iconSize READ iconSize WRITE setIconSize NOTIFY iconSizeChanged)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(bool selected READ selected NOTIFY selectedChanged)
    Q_PROPERTY(bool selectable READ selectable WRITE setSelectable NOTIFY selectableChanged)
    Q_PROPERTY(bool footer READ footer WRITE setFooter NOTIFY footerChanged)
    Q_PROPERTY(bool isNested READ isNested NOTIFY childrenDataChanged)
    Q_PROPERTY(bool isRoot READ isRoot CONSTANT)
    Q_PROPERTY(QVariant childrenData READ childrenData NOTIFY childrenDataChanged)
    Q_PROPERTY(QVariant childrenFooterData READ childrenFooterData NOTIFY childrenDataChanged)

public:
    explicit HLMenuModelItem(QObject *parent = nullptr) : HLMenuModelItem(false, parent) {}

    QQmlListProperty<HLMenuModelItem> childrenItems();
    // Adds a child in declaration order; the item does not take ownership.
    void appendChild(HLMenuModelItem *child);
    // The i-th non-footer child, or null.
    HLMenuModelItem *getItem(int i) const;
    // The i-th footer child, or null.
    HLMenuModelItem *getFooterItem(int i) const;

    QString text() const { return text_; }
    void setText(const QString &text);
    QVariant source() const { return source_; }
    void setSource(const QVariant &source);
    QString icon() const { return icon_; }
    void setIcon(const QString &icon);
    QString iconSource() const { return iconSource_; }
    void setIconSource(const QString &iconSource);
    int iconSize() const { return iconSize_; }
    void setIconSize(int size);
    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled);
    bool selected() const { return selected_; }
    // Selecting or deselecting carries up the path to the root.
    void setSelected(bool selected);
    bool selectable() const { return selectable_; }
    void setSelectable(bool selectable);
    bool footer() const { return footer_; }
    void setFooter(bool footer);
    bool isNested() const;
    bool isRoot() const { return root_; }
    QVariant childrenData() const;
    QVariant childrenFooterData() const;

signals:
    void textChanged();
    void sourceChanged();
    void iconChanged();
    void iconSourceChanged();
    void iconSizeChanged();
    void enabledChanged();
    void selectedChanged();
    void selectableChanged();
    void footerChanged();
    void childrenDataChanged();

protected:
    HLMenuModelItem(bool root, QObject *parent);

private:
    HLMenuModelItem *child(bool footer, int i) const;
    QVariant childrenList(bool footer) const;

    // Not owned: an item declared in QML is owned by its QObject parent.
    QList<QPointer<HLMenuModelItem>> children_;
    QString text_;
    QVariant source_;
    QString icon_;
    QString iconSource_;
    int iconSize_ = 16;
    bool enabled_ = true;
    bool selected_ = false;
    bool selectable_ = true;
    bool footer_ = false;
    bool root_;
};

}  // namespace hlcomponents
