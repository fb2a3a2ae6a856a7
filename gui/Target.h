// The round target of the mouse entropy game: a frameless window at a
// random place that reports where inside it the user clicked, or that the
// click missed it.
#pragma once

#include "vrtgui_export.h"

#include <QLabel>
#include <QPoint>
#include <QSize>

#include <functional>

class VRTGUI_API Target : public QLabel {
    Q_OBJECT

public:
    explicit Target(QWidget *parent = nullptr);

    // The side for a desktop: 3.3 times the root of its larger dimension,
    // at least 93 pixels.
    static int sideFor(const QSize &desktop);
    // A random top-left corner for `target` on `desktop`; a direction with
    // no room left gives 0.
    static QPoint placeOn(const QSize &desktop, const QSize &target, const std::function<int()> &random);

signals:
    void setXY(int x, int y);
    void clickedOutside();

protected:
    void mousePressEvent(QMouseEvent *event) override;
};
