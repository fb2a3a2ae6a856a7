// The grab of a shown window that the screenshot tests save: the whole
// window, and not blank (text and controls draw many colours; a blank grab
// has one or two).
#pragma once

#include <QImage>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <set>

namespace window_grab {

inline QImage grabDrawn(QQuickWindow *window)
{
    const QImage image = window->grabWindow().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(image.size(), window->size() * window->devicePixelRatio());
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 10u);
    return image;
}

} // namespace window_grab
