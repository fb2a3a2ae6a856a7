// The component kit's resources (its icon themes, fonts and images) come
// with its plug-in, which a QML import loads as in the programs: tests that
// draw the library's widgets with the kit's icons import it first.
#pragma once

#include <QQmlComponent>
#include <QQmlEngine>

#include <gtest/gtest.h>

#include <memory>

namespace kit_resources {

inline void load(QQmlEngine &engine)
{
    engine.addImportPath(QStringLiteral(VRTGUI_QML_IMPORT_DIR));
    QQmlComponent kit(&engine);
    kit.setData("import QtQml 2.15\nimport hlcomponents 2.0\nQtObject {}\n", QUrl());
    std::unique_ptr<QObject> object(kit.create());
    ASSERT_TRUE(object) << kit.errorString().toStdString();
}

} // namespace kit_resources
