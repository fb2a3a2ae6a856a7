/*
 * Builds a frameless tool-tip window that shows one message and fades in without taking the focus.
 * A caller fills it with setPopupText() and then calls show(), which places it by its current size
 * and drives popupOpacity from 0 to 1 through the animation. The message type picks the icon and
 * sets `persistent`, which show() reads to start the dots timer; advanceDots() then rewrites the
 * text label on each tick until stopTimer() or the close button stops it.
 */
#include "PopUp.h"

#include "ElidedLabel.h"
#include "MyDevice.h"

#include <QBitmap>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QToolButton>

PopUp::PopUp(QWidget *parent) : PopUp(parent, MyDevice::screenScale()) {}

PopUp::PopUp(QWidget *parent, qreal dp) : QWidget(parent), opacityAnimation(this, "popupOpacity")
{
    setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);

    iconLabel = new QLabel(this);
    iconLabel->setFixedSize(78, 108);
    iconLabel->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    iconLabel->setIndent(0);

    titleLabel = new QLabel(this);
    titleLabel->setFixedSize(static_cast<int>(282 * dp), static_cast<int>(50 * dp));
    titleLabel->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    titleLabel->setFont(QFont(QStringLiteral(":/resources/fonts/OpenSans-Bold.ttf"), 10, QFont::Bold));
    titleLabel->setContentsMargins(0, 16, 8, 0);
    titleLabel->setIndent(0);
    titleLabel->setWordWrap(true);

    textLabel = new ElidedLabel(QString(), this, true);
    textLabel->setFixedSize(282, 76);
    textLabel->setContentsMargins(0, 0, 0, 0);
    textLabel->setFont(QFont(QStringLiteral(":/resources/fonts/OpenSans-Regular.ttf"), 9, QFont::Normal));
    textLabel->setFrameStyle(QFrame::NoFrame);

    closeButton = new QToolButton(this);
    QPixmap close(QStringLiteral(":/icons/icons_2.0/24x24/base-actions/base-actions_close.svg"));
    repaintIcon(close);
    closeButton->setIcon(QIcon(close));
    closeButton->setToolButtonStyle(Qt::ToolButtonFollowStyle);
    closeButton->setStyleSheet(QStringLiteral("QToolButton { border: 0px; }"));
    closeButton->setContentsMargins(0, 16, 16, 0);
    closeButton->setFixedSize(36, 36);
    // Hiding does not stop a QTimer, so the dots are stopped too; otherwise they would go on
    // changing an unseen text.
    connect(closeButton, &QToolButton::clicked, this, [this] {
        hide();
        stopTimer();
    });

    auto *layout = new QGridLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(iconLabel, 0, 0, -1, 1);
    layout->addWidget(titleLabel, 0, 1);
    layout->addWidget(textLabel, 1, 1);
    layout->addWidget(closeButton, 0, 2, Qt::AlignTop);

    dots.setInterval(500);
    connect(&dots, &QTimer::timeout, this, &PopUp::advanceDots);
}

QString PopUp::iconPath(int type)
{
    switch (type) {
    case 0:
        return QStringLiteral(":/images/action-success-circle.svg");
    case 2:
        return QStringLiteral(":/images/action-warning-circle.svg");
    case 3:
        return QStringLiteral(":/images/action-error-circle.svg");
    default:
        return QStringLiteral(":/images/action-info-circle.svg");
    }
}

void PopUp::repaintIcon(QPixmap &pixmap)
{
    if (pixmap.isNull())
        return;
    // The mask leaves out the pixels that match transparent; drawing a QBitmap paints its set bits
    // in the pen's colour, so the shape turns grey and the rest is untouched.
    const QBitmap mask = pixmap.createMaskFromColor(QColor(Qt::transparent), Qt::MaskInColor);
    QPainter painter(&pixmap);
    painter.setPen(QColor(QStringLiteral("#7d7d7d")));
    painter.drawPixmap(pixmap.rect(), mask, mask.rect());
}

void PopUp::setPopupText(int type, const QString &title, const QString &text)
{
    QPixmap icon(iconPath(type));
    // Recoloured at full size first: smooth scaling then blends the edges, while recolouring
    // afterwards would turn the half-transparent edge pixels solid grey.
    repaintIcon(icon);
    if (!icon.isNull())
        icon = icon.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    persistent = type == 5;
    iconLabel->setPixmap(icon);
    titleLabel->setText(title);
    textLabel->setText(text);
    adjustSize();
}

void PopUp::allowTextResizing(bool resizing)
{
    textLabel->setAllowEliding(!resizing);
}

QString PopUp::currentText() const
{
    return textLabel->text();
}

QString PopUp::currentTitle() const
{
    return titleLabel->text();
}

void PopUp::setPopupOpacity(float opacity)
{
    popupOpacity = opacity;
    setWindowOpacity(opacity);
}

void PopUp::show()
{
    // Transparent before it is mapped, so the window does not flash at full opacity before the
    // animation's first step.
    setWindowOpacity(0.0);
    opacityAnimation.setDuration(600);
    opacityAnimation.setStartValue(0.0);
    opacityAnimation.setEndValue(1.0);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        // Bottom right with a margin of 36: in an available area of 1920x1040 at 0,0 a 400x130
        // window goes to 1484,874. Without a screen the position is left as it was.
        setGeometry(available.x() + available.width() - 36 - width(), available.y() + available.height() - 36 - height(),
                    width(), height());
    }
    QWidget::show();
    opacityAnimation.start();
    if (persistent)
        dots.start();
}

void PopUp::stopTimer()
{
    dots.stop();
}

void PopUp::advanceDots()
{
    // Only the trailing dots belong to the animation: a text with "..."
    // inside it is the message's own and stays whole.
    QString text = textLabel->text();
    // "Wait" grows to "Wait.", "Wait.." and "Wait...", then falls back to "Wait": four ticks of
    // 500 ms make one round of two seconds.
    if (text.endsWith(QLatin1String("...")))
        text.chop(3);
    else
        text.append(QLatin1Char('.'));
    textLabel->setText(text);
}

void PopUp::paintEvent(QPaintEvent *)
{
    // The translucent window attribute leaves the background unpainted, so the white body and its
    // border are drawn here.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QBrush(QColor(QStringLiteral("#ffffff")), Qt::SolidPattern));
    painter.setPen(QPen(QBrush(QColor(QStringLiteral("#dddddd")), Qt::SolidPattern), 3, Qt::SolidLine, Qt::SquareCap,
                        Qt::BevelJoin));
    painter.drawRect(0, 0, width() - 1, height() - 1);
}
