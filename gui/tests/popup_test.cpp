// The notification window and its text label under the offscreen platform.
#include "ElidedLabel.h"
#include "PopUp.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSignalSpy>
#include <QTest>

namespace popup_test {

namespace {

// Paints the label once, as a show would.
void paint(ElidedLabel &label)
{
    // Only the side effects of painting matter here, so the image is neither filled nor looked at.
    // render() runs the label's paint code synchronously, without a window or an event loop, so
    // isElided() and the signal can be checked right after this helper returns.
    QImage image(label.size(), QImage::Format_ARGB32);
    label.render(&image);
}

// Gives "word0 " to "word59 ", 410 characters with a space after each word, so the text can wrap
// but is far too long for the label sizes used below.
QString longText()
{
    QString text;
    for (int i = 0; i < 60; ++i)
        text += QStringLiteral("word%1 ").arg(i);
    return text;
}

} // namespace

TEST(PopUp, WaitingMessageCyclesItsDots)
{
    // The steps are the full texts after successive calls of advanceDots(). The dots at the end of
    // the message count as the current state: "Connecting" goes through one, two and three dots
    // back to none, while "Connecting..." starts at three, so its first step is none.
    const struct {
        const char *text;
        std::vector<const char *> steps;
    } cases[] = {
        {"Connecting", {"Connecting.", "Connecting..", "Connecting...", "Connecting"}},
        {"Connecting...", {"Connecting", "Connecting.", "Connecting..", "Connecting..."}},
        // Dots inside the message are its own.
        {"Wait... please", {"Wait... please.", "Wait... please..", "Wait... please...", "Wait... please"}},
    };
    for (const auto &c : cases) {
        PopUp popup;
        // Type 5 is the waiting kind, which makes the window persistent and starts the dots timer
        // on show. Type 1 further down does neither.
        popup.setPopupText(5, "Title", c.text);
        EXPECT_TRUE(popup.isPersistent());
        popup.show();
        EXPECT_TRUE(popup.dotsTimer().isActive());
        EXPECT_EQ(500, popup.dotsTimer().interval());
        for (const char *step : c.steps) {
            // Called directly instead of waiting 500 ms for the timer. No event loop runs inside
            // this loop, so the active timer cannot slip in a step of its own.
            popup.advanceDots();
            EXPECT_EQ(QString(step), popup.currentText()) << c.text;
        }
        popup.stopTimer();
        EXPECT_FALSE(popup.dotsTimer().isActive());
    }

    PopUp plain;
    plain.setPopupText(1, "Title", "Done");
    plain.show();
    EXPECT_FALSE(plain.isPersistent());
    EXPECT_FALSE(plain.dotsTimer().isActive());
    EXPECT_EQ(QString("Title"), plain.currentTitle());
}

TEST(PopUp, IconsAndFadeIn)
{
    EXPECT_EQ(":/images/action-success-circle.svg", PopUp::iconPath(0));
    EXPECT_EQ(":/images/action-info-circle.svg", PopUp::iconPath(1));
    EXPECT_EQ(":/images/action-warning-circle.svg", PopUp::iconPath(2));
    EXPECT_EQ(":/images/action-error-circle.svg", PopUp::iconPath(3));
    // Numbers outside 0 to 3 fall back to the info icon, and that includes the waiting type 5.
    for (int type : {4, 5, -1})
        EXPECT_EQ(":/images/action-info-circle.svg", PopUp::iconPath(type));

    PopUp popup;
    popup.setPopupText(0, "Title", "Text");
    popup.show();
    EXPECT_TRUE(popup.isVisible());
    // The fade needs a running event loop, which qWaitFor provides. It returns as soon as the
    // opacity reaches 1, so the 20 seconds are only an upper limit for slow machines.
    EXPECT_TRUE(QTest::qWaitFor([&] { return popup.getPopupOpacity() >= 1.0f; }, 20000));
}

TEST(PopUp, RepaintIconKeepsTransparency)
{
    QPixmap pixmap(4, 4);
    pixmap.fill(Qt::transparent);
    {
        // The painter lives in its own block because it must have let go of the pixmap before
        // repaintIcon() works on it.
        QPainter painter(&pixmap);
        painter.fillRect(0, 0, 2, 4, Qt::red);
    }
    PopUp::repaintIcon(pixmap);
    const QImage image = pixmap.toImage();
    // The OR forces the alpha to opaque, as QColor::rgb() has it, so this line compares the colour
    // alone. The alpha is checked on its own for a painted pixel and for one outside the two red
    // columns.
    EXPECT_EQ(QColor("#7d7d7d").rgb(), image.pixel(0, 0) | 0xff000000);
    EXPECT_EQ(255, qAlpha(image.pixel(1, 3)));
    EXPECT_EQ(0, qAlpha(image.pixel(3, 0)));
    QPixmap null;
    PopUp::repaintIcon(null);
    EXPECT_TRUE(null.isNull());
}

TEST(ElidedLabel, ElidesOrShrinks)
{
    // With true as the third argument the label elides at once. With false, as in the next test,
    // it first tries a smaller font.
    ElidedLabel label("short", nullptr, true);
    label.resize(282, 76);
    QSignalSpy changes(&label, &ElidedLabel::elisionChanged);
    paint(label);
    EXPECT_FALSE(label.isElided());
    EXPECT_EQ(0, changes.count());

    label.setText(longText());
    paint(label);
    EXPECT_TRUE(label.isElided());
    ASSERT_EQ(1, changes.count());
    // takeFirst() also empties the spy, so the count after the next text starts from zero again.
    EXPECT_TRUE(changes.takeFirst().at(0).toBool());

    // Back to a text that fits: one change to false.
    label.setText("short again");
    paint(label);
    // A second paint with the same result must not signal again, hence still one change below.
    paint(label);
    EXPECT_FALSE(label.isElided());
    ASSERT_EQ(1, changes.count());
    EXPECT_FALSE(changes.takeFirst().at(0).toBool());
}

TEST(ElidedLabel, ShrinkingFitsWhatHalfSizeCan)
{
    // Four lines at full size, two at half fits once the font is smaller.
    QFont font;
    font.setPixelSize(20);
    QString medium;
    for (int i = 0; i < 8; ++i)
        medium += QStringLiteral("word%1 ").arg(i);

    ElidedLabel eliding(medium, nullptr, true);
    eliding.setFont(font);
    eliding.resize(200, 45);
    paint(eliding);
    EXPECT_TRUE(eliding.isElided());

    ElidedLabel shrinking(medium, nullptr, false);
    shrinking.setFont(font);
    shrinking.resize(200, 45);
    paint(shrinking);
    EXPECT_FALSE(shrinking.isElided());

    // Even at half size the long text does not fit: elided at last.
    shrinking.setText(longText() + longText());
    paint(shrinking);
    EXPECT_TRUE(shrinking.isElided());

    PopUp popup;
    // The two settings are opposites: allowing the text to resize turns off immediate eliding in
    // the label, and forbidding it turns eliding back on.
    popup.allowTextResizing(true);
    EXPECT_FALSE(popup.textWidget()->allowsEliding());
    popup.allowTextResizing(false);
    EXPECT_TRUE(popup.textWidget()->allowsEliding());
}

} // namespace popup_test
