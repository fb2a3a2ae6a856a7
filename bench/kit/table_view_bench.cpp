// The kit's table view beside a bare Controls 1 TableView on the same
// 10^4-row model: the window made and its first frame rendered by the
// software scene graph on the offscreen platform (so no display is needed).
#include <QByteArray>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QStandardItemModel>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Times how long a window with a table takes to appear, for the kit's table and for a bare one,
// over the same model. Both benchmarks hand their QML text to firstFrame, which compiles it once
// and then creates, renders and destroys a window in each pass. The application object and the
// model are made on first use and kept until the process ends. The application must exist before
// the QML engine, so firstFrame asks for it first.
constexpr int kNameRole = Qt::UserRole + 1;
constexpr int kCityRole = Qt::UserRole + 2;

QGuiApplication &app() {
    // QGuiApplication keeps references to argc and argv, so they must live as long as it does.
    static int argc = 1;
    static char name[] = "kit_bench";
    static char *argv[] = {name, nullptr};
    static QGuiApplication *instance = [] {
        // The platform is chosen when the application is constructed, so the environment has to be
        // set before that.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("QT_QUICK_BACKEND", "software");
        return new QGuiApplication(argc, argv);
    }();
    return *instance;
}

QStandardItemModel &tenThousandRows() {
    static QStandardItemModel *model = [] {
        auto *m = new QStandardItemModel;
        // The columns in the QML texts refer to these role names.
        m->setItemRoleNames({{kNameRole, "name"}, {kCityRole, "city"}});
        for (int i = 0; i < 10000; ++i) {
            auto *item = new QStandardItem;
            item->setData(QStringLiteral("Resource %1").arg(i), kNameRole);
            item->setData(i % 2 ? QStringLiteral("Omsk") : QStringLiteral("Tula"), kCityRole);
            m->appendRow(item);
        }
        return m;
    }();
    return *model;
}

const QByteArray kKitTable = R"(
import QtQuick 2.15
import QtQuick.Window 2.15
import hlcomponents 2.0
Window {
    width: 800; height: 600; visible: true
    HLTableView {
        anchors.fill: parent
        sourceModel: rows
        HLTableViewColumn { role: "name"; title: "Name"; width: 300; enableSort: true }
        HLTableViewColumn { role: "city"; title: "City"; width: 300 }
    }
}
)";

// The window size, column widths and roles match the kit's page, so that the table type is the
// main difference.
const QByteArray kBareTable = R"(
import QtQuick 2.15
import QtQuick.Window 2.15
import QtQuick.Controls 1.4
Window {
    width: 800; height: 600; visible: true
    TableView {
        anchors.fill: parent
        model: rows
        TableViewColumn { role: "name"; title: "Name"; width: 300 }
        TableViewColumn { role: "city"; title: "City"; width: 300 }
    }
}
)";

// Each round makes the window from a compiled component and renders its
// first frame (grabbing a window polishes, syncs and renders it).
void firstFrame(benchmark::State &state, const QByteArray &qml) {
    app();
    QQmlEngine engine;
    // The macro comes from the build and must be a string literal, as QStringLiteral requires.
    engine.addImportPath(QStringLiteral(KIT_QML_IMPORT_DIR));
    // Set before any object is created, so that "rows" resolves when the bindings are first
    // evaluated.
    engine.rootContext()->setContextProperty(QStringLiteral("rows"), &tenThousandRows());
    QQmlComponent component(&engine);
    component.setData(qml, QUrl());
    // An import that cannot be found or a syntax error ends up here, and the benchmark reports the
    // QML message.
    if (!component.isReady()) {
        state.SkipWithError(component.errorString().toUtf8().constData());
        return;
    }
    for (auto _ : state) {
        // The pointer deletes the window at the end of the pass, so tearing it down is timed as
        // well.
        std::unique_ptr<QObject> object(component.create());
        auto *window = qobject_cast<QQuickWindow *>(object.get());
        // Also covers a failed create(), since qobject_cast of a null pointer gives null.
        if (!window) {
            state.SkipWithError("the page is not a window");
            return;
        }
        benchmark::DoNotOptimize(window->grabWindow());
    }
}

void BM_kit_table_view_first_frame_10k(benchmark::State &state) {
    firstFrame(state, kKitTable);
}
BENCHMARK(BM_kit_table_view_first_frame_10k)->Unit(benchmark::kMillisecond);

void BM_ref_table_view_first_frame_10k(benchmark::State &state) {
    firstFrame(state, kBareTable);
}
BENCHMARK(BM_ref_table_view_first_frame_10k)->Unit(benchmark::kMillisecond);

}  // namespace
