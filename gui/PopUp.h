// The notification window at the lower right corner of the desktop: an icon
// for the message's kind, a title, the text and a close button, faded in.
// Waiting messages (type 5) animate trailing dots.
#pragma once

#include "vrtgui_export.h"

#include <QPropertyAnimation>
#include <QTimer>
#include <QWidget>

class ElidedLabel;
class QLabel;
class QToolButton;

class VRTGUI_API PopUp : public QWidget {
    Q_OBJECT
    Q_PROPERTY(float popupOpacity READ getPopupOpacity WRITE setPopupOpacity)

public:
    // At the display scale of the primary screen, as MyDevice reports it.
    explicit PopUp(QWidget *parent = nullptr);
    // `dp`: the display scale of the device the pop-up is shown on.
    PopUp(QWidget *parent, qreal dp);

    void setPopupText(int type, const QString &title, const QString &text);
    void allowTextResizing(bool resizing);
    QString currentText() const;
    QString currentTitle() const;
    bool isPersistent() const { return persistent; }
    static QString iconPath(int type);
    // Every pixel that is not transparent becomes #7d7d7d.
    static void repaintIcon(QPixmap &pixmap);

    void setPopupOpacity(float opacity);
    float getPopupOpacity() const { return popupOpacity; }

    // The dots timer, so that the tray can stop it and tests can step it.
    QTimer &dotsTimer() { return dots; }
    ElidedLabel *textWidget() const { return textLabel; }
    QLabel *titleWidget() const { return titleLabel; }

public slots:
    void show();
    void stopTimer();
    // One step of the trailing dots of a waiting text.
    void advanceDots();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *iconLabel;
    QLabel *titleLabel;
    ElidedLabel *textLabel;
    QToolButton *closeButton;
    QPropertyAnimation opacityAnimation;
    QTimer dots;
    bool persistent = false;
    float popupOpacity = 0;
};
