// The icon item: resolving by theme name or resource, its implicit size, and
// painting in one colour or in the icon's own.
#include "hl_icon_base.h"

#include <QDirIterator>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>

#include <gtest/gtest.h>


namespace icon_item_itest {

namespace {

using hlcomponents::HLIconBase;

class IconItem : public ::testing::Test {
protected:
    void SetUp() override { QIcon::setThemeName(QStringLiteral("icons_2.1")); }

    // What the item paints into a transparent image of its size.
    static QImage painted(HLIconBase &item, int side) {
        item.setSize(QSizeF(side, side));
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        item.paint(&painter);
        painter.end();
        return image;
    }
};

TEST_F(IconItem, ThemesInheritDownToTheOldestAndDescribeEveryFolder) {
    struct Theme {
        const char *name;
        const char *inherits;
        int folders;
    };
    for (const Theme &t : {Theme{"icons_2.1", "icons_2.0", 41}, Theme{"icons_2.0", "icons_1.0", 41},
                           Theme{"icons_1.0", "icons_0.1", 17}}) {
        QFile index(QStringLiteral(":/icons/%1/index.theme").arg(QLatin1String(t.name)));
        ASSERT_TRUE(index.open(QIODevice::ReadOnly)) << t.name;
        const QString text = QString::fromUtf8(index.readAll());
        EXPECT_TRUE(text.startsWith(QStringLiteral("[Icon Theme]\n"))) << t.name;
        EXPECT_TRUE(text.contains(QStringLiteral("\nInherits=%1\n").arg(QLatin1String(t.inherits)))) << t.name;
        EXPECT_EQ(text.count(QStringLiteral("Type=Scalable")), t.folders) << t.name;
    }
    // A name found only through the chain: the oldest theme's folder layout.
    QIcon::setThemeName(QStringLiteral("icons_1.0"));
    EXPECT_TRUE(QIcon::hasThemeIcon(QStringLiteral("base-actions_close")));
}

// Every icon the kit ships has a drawing of its own: a name missing from the
// drawings' table (a typo, a name added to the list alone) would show the
// generic frame that the older set's image shows.
TEST_F(IconItem, EveryShippedIconHasItsOwnDrawing) {
    const auto render = [](const QString &path) { return QIcon(path).pixmap(24, 24).toImage(); };
    const QImage generic = render(QStringLiteral(":/images/placeholder.svg"));
    ASSERT_FALSE(generic.isNull());
    int icons = 0;
    for (const QString &root : {QStringLiteral(":/icons"), QStringLiteral(":/components2/icons")}) {
        QDirIterator it(root, {QStringLiteral("*.svg")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            ++icons;
            const QImage image = render(path);
            ASSERT_FALSE(image.isNull()) << path.toStdString();
            EXPECT_NE(image, generic) << path.toStdString();
        }
    }
    EXPECT_GT(icons, 0);
}

TEST_F(IconItem, ANameTheThemeLacksFallsBackToTheSource) {
    HLIconBase item;
    item.setSource(QUrl(QStringLiteral("qrc:/components2/icons/moon.svg")));
    item.setName(QStringLiteral("no-such_icon"));
    ASSERT_FALSE(item.icon().isNull());
    EXPECT_EQ(item.implicitWidth(), 16);
    EXPECT_EQ(item.implicitHeight(), 16);

    // A theme name wins over the source, with the first size the theme has
    // (the toolbar icons come at 24 only); a PNG source reports no sizes of
    // its own and gives the image's.
    item.setName(QStringLiteral("toolbar_dock-maximize"));
    EXPECT_EQ(item.implicitWidth(), 24);
    item.setName(QString());
    item.setSource(QUrl(QStringLiteral("qrc:/components2/images/about_logo@2x.png")));
    EXPECT_EQ(item.implicitWidth(), 64);
}

TEST_F(IconItem, WithNeitherNameNorSourceNothingIsDrawn) {
    HLIconBase item;
    item.setName(QStringLiteral("no-such_icon"));
    EXPECT_TRUE(item.icon().isNull());
    EXPECT_EQ(item.implicitWidth(), 0);
    EXPECT_EQ(item.implicitHeight(), 0);
    const QImage image = painted(item, 16);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ASSERT_EQ(image.pixel(x, y), 0u) << x << ',' << y;

    // A file outside the resources is not reached through a source.
    item.setSource(QUrl::fromLocalFile(QStringLiteral("/etc/hostname")));
    EXPECT_EQ(item.implicitWidth(), 0);
}

TEST_F(IconItem, AQrcUrlAndAResourcePathGiveTheSameImage) {
    HLIconBase byUrl;
    byUrl.setSource(QUrl(QStringLiteral("qrc:/components2/icons/moon.svg")));
    HLIconBase byPath;
    byPath.setSource(QUrl(QStringLiteral("/components2/icons/moon.svg")));
    QImage blank(32, 32, QImage::Format_ARGB32_Premultiplied);
    blank.fill(Qt::transparent);
    for (const QColor &colour : {QColor(0xDA, 0x1E, 0x28), QColor(Qt::transparent)}) {
        byUrl.setColor(colour);
        byPath.setColor(colour);
        const QImage a = painted(byUrl, 32);
        EXPECT_EQ(a, painted(byPath, 32));
        EXPECT_NE(a, blank) << "nothing painted";
    }
}

TEST_F(IconItem, AColourChangeRepaintsWithoutResolvingAgain) {
    HLIconBase item;
    item.setName(QStringLiteral("base-actions_close"));
    const qint64 resolved = item.icon().cacheKey();
    QSignalSpy colour(&item, &HLIconBase::colorChanged);
    QSignalSpy name(&item, &HLIconBase::nameChanged);

    item.setColor(QColor(0xDA, 0x1E, 0x28));
    item.setColor(QColor(0xDA, 0x1E, 0x28));
    EXPECT_EQ(colour.count(), 1);
    EXPECT_EQ(item.icon().cacheKey(), resolved);

    item.setName(QStringLiteral("base-actions_close"));
    EXPECT_EQ(name.count(), 0);
    item.setName(QStringLiteral("base-actions_agree"));
    EXPECT_EQ(name.count(), 1);
    EXPECT_NE(item.icon().cacheKey(), resolved);
}

}  // namespace

}  // namespace icon_item_itest
