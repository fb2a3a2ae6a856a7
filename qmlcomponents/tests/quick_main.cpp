// Qt Quick Test runner of the kit's QML cases, with the built module on the
// engine's import path.
#include <QQmlEngine>
#include <QStandardItemModel>
#include <QVariantList>
#include <QVariantMap>
#include <QtGlobal>
#include <QtQuickTest>

namespace {

// A tree model for the tree view's cases, rebuilt the way the GUI's models
// rebuild theirs: a full reset, bracketed by the two refresh signals.
class TestTreeModel : public QStandardItemModel {
    Q_OBJECT
public:
    enum Roles { NameRole = Qt::UserRole + 1, KindRole };

    explicit TestTreeModel(QObject *parent = nullptr) : QStandardItemModel(parent) {
        setItemRoleNames({{NameRole, "name"}, {KindRole, "kind"}});
    }

    // Rows as [{name, kind, children: [...]}, ...].
    Q_INVOKABLE void rebuild(const QVariantList &rows) {
        emit modelDataAboutToBeRefreshed();
        beginResetModel();
        blockSignals(true);
        clear();
        setItemRoleNames({{NameRole, "name"}, {KindRole, "kind"}});
        for (const QVariant &row : rows)
            invisibleRootItem()->appendRow(make(row.toMap()));
        blockSignals(false);
        endResetModel();
        emit modelDataRefreshed();
    }

signals:
    void modelDataAboutToBeRefreshed();
    void modelDataRefreshed();

private:
    static QStandardItem *make(const QVariantMap &row) {
        auto *item = new QStandardItem;
        item->setData(row.value(QStringLiteral("name")), NameRole);
        item->setData(row.value(QStringLiteral("kind")), KindRole);
        for (const QVariant &child : row.value(QStringLiteral("children")).toList())
            item->appendRow(make(child.toMap()));
        return item;
    }
};

}  // namespace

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
    void qmlEngineAvailable(QQmlEngine *engine) {
        engine->addImportPath(QStringLiteral(VRT_QML_IMPORT_DIR));
        qmlRegisterType<TestTreeModel>("hlcomponents.testing", 1, 0, "TestTreeModel");
    }
};

QUICK_TEST_MAIN_WITH_SETUP(hlcomponents, Setup)

#include "quick_main.moc"
