// What QML needs to know about the screen: the scaling factors of its
// logical dpi, and whether it looks like a real monitor big enough for the
// mouse entropy game. Constructing one also installs the GUI's PIN dialog
// as the storage library's PIN source.
#pragma once

#include "vrtgui_export.h"

#include <QObject>
#include <QSize>
#include <QSizeF>
#include <QString>

class QScreen;

class VRTGUI_API MyDevice : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isMobile READ isMobile NOTIFY isMobileChanged)
    Q_PROPERTY(double dp READ dp NOTIFY dpChanged)
    Q_PROPERTY(QString cpuArch READ cpuArch CONSTANT)
    Q_PROPERTY(bool screenParamsValid READ screenParamsValid CONSTANT)

public:
    // What the fitness judgement looks at, apart from the live screen.
    struct ScreenFacts {
        QString serialNumber;
        QString manufacturer;
        QString model;
        QString name;
        QSize size;          // logical pixels
        QSizeF physicalSize; // millimetres
    };

    explicit MyDevice(QObject *parent = nullptr);

    bool isMobile() const { return mobile; }
    double dp() const { return factor; }
    QString cpuArch() const;
    bool screenParamsValid() const;

    Q_INVOKABLE double dp(int value) const { return value * factor; }
    Q_INVOKABLE double dpX(int value) const { return value * factorX; }
    Q_INVOKABLE double dpY(int value) const { return value * factorY; }

    QString screenSerialNumber() const;
    QString screenManufacturer() const;
    QString screenModel() const;
    QString screenName() const;
    QSize desktopSize() const;
    QSize desktopAvailableSize() const;
    QSizeF screenPhysicalSize() const;

    // The scaling factor of a logical dpi: whole dots per 96, in single
    // precision.
    static double scaleOf(qreal logicalDpi);
    // The factor `dp` of the primary screen now; 1 without a screen.
    static double screenScale();
    // An identified monitor of at least 800x600 pixels and 218x163 mm.
    static bool isFitForMouseEntropy(const ScreenFacts &facts);

public slots:
    void onSetPassOrPINFromDialog(QString text);

signals:
    void isMobileChanged(bool arg);
    void dpChanged(double arg);
    void quitLoop();

private:
    QScreen *screen = nullptr;
    bool mobile = false;
    double factor = 1.0;
    double factorX = 1.0;
    double factorY = 1.0;
};
