// Where the resources model asks which hosts the TLS service recognises, and
// hears its answer: the GUI controller in the program, a double in tests.
#pragma once

#include "vrtgui_export.h"

#include <QObject>
#include <QString>

class VRTGUI_API ResourcesRecognitionSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The source that models made without one use; null (the default) makes
    // them ask nobody. The controller registers itself at start.
    static ResourcesRecognitionSource *instance();
    static void setInstance(ResourcesRecognitionSource *source);

public slots:
    // Sends the request and returns at once; the answer, if any, comes as
    // the signal below.
    virtual void getResourcesAsRecognizedByService() = 0;

signals:
    // One service answer: "kind\host:rest" entries joined by ";".
    void listOfResourcesAsRecognizedByService(QString data);
};
