#pragma once

#include <QQmlExtensionPlugin>

// The QML extension plug-in of the module "hlcomponents": it chooses the icon
// theme, adds the kit's fonts, registers both component sets with the native
// and enum-only types, and loads the kit's translation into every engine.
class PavonexPlugin : public QQmlExtensionPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QQmlExtensionInterface_iid)
public:
    using QQmlExtensionPlugin::QQmlExtensionPlugin;

    void registerTypes(const char *uri) override;
    void initializeEngine(QQmlEngine *engine, const char *uri) override;

private:
    void registerFonts() const;
};
