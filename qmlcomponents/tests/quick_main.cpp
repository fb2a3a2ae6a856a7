// Qt Quick Test runner of the kit's QML cases, with the built module on the
// engine's import path.
#include <QQmlEngine>
#include <QtGlobal>
#include <QtQuickTest>

class Setup : public QObject {
    Q_OBJECT
public:
    Setup() {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // Offscreen gives Qt Quick no OpenGL context: its software scene graph.
        if (qgetenv("QT_QPA_PLATFORM") == "offscreen" && qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
            qputenv("QT_QUICK_BACKEND", "software");
    }

public slots:
    void qmlEngineAvailable(QQmlEngine *engine) { engine->addImportPath(QStringLiteral(VRT_QML_IMPORT_DIR)); }
};

QUICK_TEST_MAIN_WITH_SETUP(hlcomponents, Setup)

#include "quick_main.moc"
