// A text frame that elides what does not fit, or, when resizing is allowed,
// first shrinks its font down to half size.
#pragma once

#include "vrtgui_export.h"

#include <QFrame>
#include <QString>

class VRTGUI_API ElidedLabel : public QFrame {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)
    Q_PROPERTY(bool isElided READ isElided)

public:
    explicit ElidedLabel(const QString &text = QString(), QWidget *parent = nullptr, bool allowEliding = true);

    void setText(const QString &text);
    const QString &text() const { return content; }
    bool isElided() const { return elided; }
    void setAllowEliding(bool allow);
    bool allowsEliding() const { return allowEliding; }

signals:
    void elisionChanged(bool elided);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // Draws the text with `font`; true when it did not fit and was elided.
    bool drawText(QPainter &painter, const QFont &font);

    QString content;
    bool allowEliding;
    bool elided = false;
};
