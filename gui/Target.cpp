/*
 * Draws the round target, shapes the window to it and sorts left clicks into hits and misses. The
 * constructor grabs the mouse, so mousePressEvent also receives clicks beside the window. sideFor
 * and placeOn only compute; the constructor sets the size, and placing the window is left to the
 * caller.
 */
#include "Target.h"

#include "PinCodeBridge.h"

#include <QBitmap>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLineF>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace {
constexpr int kMinimumSide = 93;
}

Target::Target(QWidget *parent) : QLabel(parent)
{
    vrtguiInitResources();
    setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("Target"));
    setWindowTitle(QCoreApplication::translate("Target", "Form"));
    setWindowOpacity(0.99);

    QScreen *screen = QGuiApplication::primaryScreen();
    const int side = sideFor(screen ? screen->size() : QSize());
    const QPixmap image(QStringLiteral(":/images/target.png"));
    QPixmap canvas(side, side);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        painter.setOpacity(1.0);
        // The mask is taken from this drawing, inset by a pixel, before the second pass paints the
        // image over the full canvas.
        painter.drawPixmap(QRect(1, 1, side - 2, side - 2), image);
    }
    resize(side, side);
    setMask(canvas.mask());
    {
        QPainter painter(&canvas);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        painter.drawPixmap(canvas.rect(), image);
    }
    setPixmap(canvas);
    grabMouse();
}

int Target::sideFor(const QSize &desktop)
{
    const int larger = std::max(desktop.width(), desktop.height());
    // 1920 by 1080 gives 3.3 * 43.8, cut to 144; a null size counts as 0 and gets the minimum.
    const int side = static_cast<int>(3.3 * std::sqrt(static_cast<double>(std::max(larger, 0))));
    return std::max(side, kMinimumSide);
}

QPoint Target::placeOn(const QSize &desktop, const QSize &target, const std::function<int()> &random)
{
    // With 1776 pixels of room the result lies in 1 to 1776, so the target may touch the far edge
    // but not cross it. random must not return a negative number.
    const auto offset = [&](int room) { return room > 0 ? random() % room + 1 : 0; };
    const int x = offset(desktop.width() - target.width());
    const int y = offset(desktop.height() - target.height());
    return {x, y};
}

void Target::mousePressEvent(QMouseEvent *event)
{
    if (event->buttons() == Qt::LeftButton) {
        const QPoint local = event->localPos().toPoint();
        const QPoint global = mapToGlobal(local);
        const QRect box = geometry();
        const QPoint centre((box.left() + box.right()) / 2, (box.top() + box.bottom()) / 2);
        const double distance = QLineF(centre, global).length();
        const int radius = mask().boundingRect().width() / 2;
        // Measured from the centre, so a click in a corner of the square is a miss. A miss also
        // ends the mouse grab, a hit keeps it.
        if (distance > radius) {
            emit clickedOutside();
            releaseMouse();
        } else {
            emit setXY(local.x(), local.y());
            event->accept();
        }
    }
    QLabel::mousePressEvent(event);
}
