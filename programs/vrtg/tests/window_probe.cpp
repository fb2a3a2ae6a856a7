// A bare Qt Quick window: the QML engine alone loads an empty Window titled
// by the first argument, to set a client's time to its first frame beside
// what the engine itself takes on the same display.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 2)
        return 2;
    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("probeTitle"), QString::fromLocal8Bit(argv[1]));
    engine.loadData("import QtQuick 2.15\n"
                    "import QtQuick.Window 2.15\n"
                    "Window { visible: true; width: 640; height: 480; title: probeTitle }\n");
    if (engine.rootObjects().isEmpty())
        return 1;
    return app.exec();
}
