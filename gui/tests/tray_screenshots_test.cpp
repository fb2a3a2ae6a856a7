// Screenshots of what the client shows outside its window: the tray's menu
// with profiles and favourites, a pop-up notice of each kind, and a sheet of
// every tray icon by state (and the programs' window icons) as a tray of 16,
// 22 and 32 pixels draws them on a light and a dark panel. Window grabs need
// an X display: the test runs under xvfb-run and skips elsewhere.
#include "PopUp.h"
#include "SystemTray.h"
#include "kit_resources.h"
#include "settings/user_settings.h"

#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QQmlEngine>
#include <QStandardItemModel>
#include <QTest>

#include <gtest/gtest.h>

#include <set>

namespace tray_screenshots_test {

namespace {

const QString kFolder = QStringLiteral(VRTGUI_SCREENSHOT_DIR);

bool onX() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// Text and icons draw many colours; a blank grab has one or two.
void expectDrawn(const QImage &image)
{
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 10u);
}

} // namespace

TEST(TrayScreenshot, MenuWithProfilesAndFavourites)
{
    if (!onX())
        GTEST_SKIP() << "window grabs need an X display: run under xvfb-run with QT_QPA_PLATFORM=xcb";
    ASSERT_TRUE(QDir().mkpath(kFolder));
    SystemTray tray;
    tray.updateDefaultActionText(QStringLiteral("Connect \"Office\""));
    QStandardItemModel profiles;
    for (const char *name : {"Office", "Home", "Branch"}) {
        auto *item = new QStandardItem;
        item->setData(QString::fromLatin1(name), 258);
        profiles.appendRow(item);
    }
    tray.updateConnections(&profiles);
    std::vector<Resource> favourites(2);
    favourites[0].name = "Mail";
    favourites[0].host = "mail.example.org";
    favourites[0].remotePort = 443;
    favourites[1].name = "Wiki";
    favourites[1].host = "wiki.example.org";
    favourites[1].remotePort = 8443;
    tray.updateFavorites(favourites);

    QMenu *menu = tray.menu();
    menu->popup(QPoint(40, 40));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    QTest::qWait(100);
    const QImage image = menu->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    menu->hide();
    expectDrawn(image);
    EXPECT_TRUE(image.save(kFolder + QStringLiteral("/tray-menu.png")));
}

TEST(TrayScreenshot, NoticeOfEachKind)
{
    if (!onX())
        GTEST_SKIP() << "window grabs need an X display: run under xvfb-run with QT_QPA_PLATFORM=xcb";
    ASSERT_TRUE(QDir().mkpath(kFolder));
    QQmlEngine engine;  // the close button's icon is the kit's
    kit_resources::load(engine);
    const struct {
        int type;
        const char *title, *text, *file;
    } notices[] = {
        {0, "Import success", "Settings imported successfully", "notice-success"},
        {1, "Information", "Profile has been imported", "notice-information"},
        {2, "Warning", "Can't open selected file", "notice-warning"},
        {3, "Error", "Failed to create exported settings file", "notice-error"},
    };
    for (const auto &n : notices) {
        PopUp popup;
        popup.setPopupText(n.type, QStringLiteral("Varmonde VQR Client. ") + QLatin1String(n.title),
                           QString::fromLatin1(n.text));
        popup.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
        QTest::qWait(700);  // past the fade-in
        const QImage image = popup.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        expectDrawn(image);
        EXPECT_TRUE(image.save(kFolder + QLatin1Char('/') + QLatin1String(n.file) + QStringLiteral(".png")));
    }
}

// Every icon of the tray by state, and the window icons, as a desktop draws
// them: small sizes on a light and on a dark panel.
TEST(TrayScreenshot, IconsByState)
{
    if (!onX())
        GTEST_SKIP() << "window grabs need an X display: run under xvfb-run with QT_QPA_PLATFORM=xcb";
    ASSERT_TRUE(QDir().mkpath(kFolder));
    QStringList names = {QStringLiteral(":/images/yq_discon.ico"), QStringLiteral(":/images/vqr_discon_16.ico"),
                         QStringLiteral(":/images/vqr_discon_warn_16.ico"), QStringLiteral(":/images/vqr_con_16.ico"),
                         QStringLiteral(":/images/vqr_con_warn_16.ico")};
    for (const char *quality : {"high", "medium", "low"})
        for (const char *warn : {"", "_warn"})
            names << QStringLiteral(":/images/vqr_con_%1%2_16.ico").arg(QLatin1String(quality), QLatin1String(warn));
    for (int step = 1; step <= 4; ++step)
        names << QStringLiteral(":/images/step%1.ico").arg(step);
    for (const char *window : {"vqr", "vqradm", "vqric", "vqricadm", "vqrdiagnostics"})
        names << QStringLiteral(":/images/%1.ico").arg(QLatin1String(window));

    const int sizes[] = {16, 22, 32, 64};
    const int row = 72, labelWidth = 230;
    QImage sheet(labelWidth + 2 * (16 + 22 + 32 + 64 + 4 * 8), row * names.size(), QImage::Format_ARGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    for (int i = 0; i < names.size(); ++i) {
        const QIcon icon(names[i]);
        ASSERT_FALSE(icon.isNull()) << names[i].toStdString();
        const int y = i * row;
        painter.setPen(Qt::black);
        painter.drawText(QRect(4, y, labelWidth - 8, row), Qt::AlignVCenter, names[i].mid(9));
        int x = labelWidth;
        for (const QColor &panel : {QColor("#F0F0F0"), QColor("#2B2B2B")}) {
            for (int size : sizes) {
                painter.fillRect(x, y, size + 8, row, panel);
                painter.drawPixmap(x + 4, y + (row - size) / 2, icon.pixmap(size, size));
                x += size + 8;
            }
        }
    }
    painter.end();
    expectDrawn(sheet);
    EXPECT_TRUE(sheet.save(kFolder + QStringLiteral("/tray-icons.png")));
}

} // namespace tray_screenshots_test
