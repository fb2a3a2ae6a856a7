#include "hl_icon_base.h"

#include <QHash>
#include <QImageReader>
#include <QPainter>

namespace hlcomponents {

namespace {

// Only resource files are reached through a source: "qrc:/a/b.svg" and
// "/a/b.svg" both name the resource ":/a/b.svg".
QString resourcePath(const QUrl &source) {
    return QStringLiteral(":") + source.path(QUrl::FullyDecoded);
}

// What a resource file gives as an icon, and its natural size, kept once per
// path: components show the same few files over and over (the sort arrow in
// every new table), and the size of an SVG file is known only by parsing it.
// Items live on the GUI thread, so the table takes no lock.
struct SourceIcon {
    QIcon icon;
    QSize natural;
};

// The size an icon is drawn at unless told otherwise: its first size, or
// for a scalable file the size the file gives.
QSize naturalSize(const QIcon &icon, const QString &path) {
    if (icon.isNull())
        return {};
    const QList<QSize> sizes = icon.availableSizes(QIcon::Normal, QIcon::Off);
    return sizes.isEmpty() ? QImageReader(path).size() : sizes.first();
}

const SourceIcon &sourceIcon(const QString &path) {
    static QHash<QString, SourceIcon> cache;
    const auto found = cache.constFind(path);
    if (found != cache.cend())
        return *found;
    // Resource paths are few; any others a program names are not kept for ever.
    if (cache.size() >= 256)
        cache.clear();
    SourceIcon entry{QIcon(path), {}};
    entry.natural = naturalSize(entry.icon, path);
    return *cache.insert(path, entry);
}

}  // namespace

HLIconBase::HLIconBase(QQuickItem *parent) : QQuickPaintedItem(parent) {}

void HLIconBase::setName(const QString &name) {
    if (name == name_)
        return;
    name_ = name;
    emit nameChanged();
    resolve();
}

void HLIconBase::setSource(const QUrl &source) {
    if (source == source_)
        return;
    source_ = source;
    emit sourceChanged();
    resolve();
}

void HLIconBase::setColor(const QColor &color) {
    if (color == color_)
        return;
    color_ = color;
    emit colorChanged();
    update();
}

void HLIconBase::resolve() {
    QSize natural;
    if (!name_.isEmpty() && QIcon::hasThemeIcon(name_)) {
        icon_ = QIcon::fromTheme(name_);
        natural = naturalSize(icon_, resourcePath(source_));
    } else if (source_.isValid() && !source_.isEmpty()) {
        const SourceIcon &found = sourceIcon(resourcePath(source_));
        icon_ = found.icon;
        natural = found.natural;
    } else {
        icon_ = QIcon();
    }
    setImplicitSize(qMax(natural.width(), 0), qMax(natural.height(), 0));
    update();
}

void HLIconBase::paint(QPainter *painter) {
    if (icon_.isNull())
        return;
    const QSize box(static_cast<int>(width()), static_cast<int>(height()));
    const bool ownColours = color_.alpha() == 0 && color_.red() == 0 && color_.green() == 0 && color_.blue() == 0;
    if (!ownColours) {
        // The icon's alpha cuts the filled rectangle to the icon's shape.
        const QSize actual = icon_.actualSize(box, QIcon::Normal, QIcon::Off);
        const QRect fill((box.width() - actual.width()) / 2, (box.height() - actual.height()) / 2, actual.width(),
                         actual.height());
        painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter->fillRect(fill, color_);
        painter->setCompositionMode(QPainter::CompositionMode_DestinationIn);
    }
    icon_.paint(painter, QRect(QPoint(0, 0), box), Qt::AlignCenter, QIcon::Normal, QIcon::Off);
}

}  // namespace hlcomponents
