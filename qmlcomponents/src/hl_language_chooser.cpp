#include "hl_language_chooser.h"

#include <QCoreApplication>
#include <QTranslator>

HLLanguageChooser::HLLanguageChooser(QObject *parent) : QObject(parent), translator_(new QTranslator(this)) {
    QCoreApplication::installTranslator(translator_);
}

HLLanguageChooser::~HLLanguageChooser() = default;

HLLanguageChooser *HLLanguageChooser::getInstance() {
    // Lives until the process ends, so the translator stays installed for as
    // long as texts may be translated.
    static HLLanguageChooser instance;
    return &instance;
}

bool HLLanguageChooser::updateTranslation(const QLocale &locale) {
    // Every attempt replaces what the translator held, so a call that finds
    // nothing leaves it empty.
    for (const QString &name : locale.uiLanguages()) {
        if (translator_->load(QStringLiteral(":/translations/pavonex_") + name + QStringLiteral(".qm"), QString()))
            return true;
    }
    return false;
}

bool HLLanguageChooser::setProgramLocale(const QLocale &locale) {
    programLocale_ = locale;
    programLocaleSet_ = true;
    return updateTranslation(locale);
}

void HLLanguageChooser::loadEngineTranslation() {
    updateTranslation(programLocaleSet_ ? programLocale_ : QLocale(QStringLiteral("ru_RU")));
}
