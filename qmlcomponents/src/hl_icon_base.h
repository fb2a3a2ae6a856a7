#pragma once

#include <QColor>
#include <QIcon>
#include <QQuickPaintedItem>
#include <QUrl>

namespace hlcomponents {

// Paints one icon, taken by name from the application's icon theme or else
// from a resource file, either in its own colours or as a shape filled with
// one colour.
class HLIconBase : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
public:
    explicit HLIconBase(QQuickItem *parent = nullptr);

    QString name() const { return name_; }
    void setName(const QString &name);
    QUrl source() const { return source_; }
    void setSource(const QUrl &source);
    QColor color() const { return color_; }
    void setColor(const QColor &color);

    // The resolved icon; null when neither the name nor the source gives one.
    const QIcon &icon() const { return icon_; }

    void paint(QPainter *painter) override;

signals:
    void nameChanged();
    void sourceChanged();
    void colorChanged();

private:
    void resolve();

    QString name_;
    QUrl source_;
    QColor color_{Qt::black};
    QIcon icon_;
};

}  // namespace hlcomponents
