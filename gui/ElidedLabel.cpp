/*
 * Paints a text wrapped to the frame's width and works out during the paint whether it fits. The
 * setters only store a value and schedule a repaint, so isElided() tells the result of the last
 * paint, and elisionChanged is emitted from the paint itself.
 */
#include "ElidedLabel.h"

#include <QPainter>
#include <QTextLayout>

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent, bool allowEliding)
    : QFrame(parent), content(text), allowEliding(allowEliding)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void ElidedLabel::setText(const QString &text)
{
    content = text;
    update();
}

void ElidedLabel::setAllowEliding(bool allow)
{
    allowEliding = allow;
    update();
}

bool ElidedLabel::drawText(QPainter &painter, const QFont &font)
{
    painter.setFont(font);
    const QFontMetrics metrics(font);
    const int lineSpacing = metrics.lineSpacing();
    QTextLayout layout(content, font);
    layout.beginLayout();
    bool didElide = false;
    int y = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width());
        // True when no further line would fit below this one: with height 50 and spacing 20 the
        // line at y = 0 is drawn normally (50 >= 40), and the one at y = 20 is the last (50 < 60).
        if (height() < y + 2 * lineSpacing) {
            // The last line that fits takes the rest of the text.
            const QString rest = content.mid(line.textStart());
            // This overload places the baseline, hence the added ascent; QTextLine::draw takes the
            // top left corner.
            painter.drawText(QPoint(0, y + metrics.ascent()), metrics.elidedText(rest, Qt::ElideRight, width()));
            // Another line after this one means that text was left over.
            didElide = layout.createLine().isValid();
            break;
        }
        line.draw(&painter, QPoint(0, y));
        y += lineSpacing;
    }
    layout.endLayout();
    return didElide;
}

void ElidedLabel::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    QFont font = painter.font();
    // A font sized in points reports a pixel size of -1, so the shrinking must use the unit the
    // font was set in.
    const bool pixelSized = font.pixelSize() > 0;
    int size = pixelSized ? font.pixelSize() : font.pointSize();
    // With eliding allowed one pass is enough. Otherwise size 12 is tried down to 6, and the
    // drawing at 6 stays even if elided.
    const int minimum = allowEliding ? size : size / 2;
    bool nowElided = elided;
    if (size >= 2 && size >= minimum) {
        for (;;) {
            nowElided = drawText(painter, font);
            if (allowEliding || !nowElided)
                break;
            --size;
            if (size < minimum || size <= 1)
                break;
            if (pixelSized)
                font.setPixelSize(size);
            else
                font.setPointSize(size);
            // Clears the failed attempt, or the smaller text would be painted over it.
            painter.fillRect(event->rect(), Qt::white);
        }
    }
    if (nowElided != elided) {
        elided = nowElided;
        emit elisionChanged(elided);
    }
}
