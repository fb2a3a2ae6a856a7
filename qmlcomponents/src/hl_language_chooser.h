#pragma once

#include "hlcomponents_export.h"

#include <QLocale>
#include <QObject>

class QTranslator;

// The one translator of the kit's own texts in a process. The plug-in loads
// Russian into it when an engine starts; a program that then asks for its own
// locale replaces that, in the same translator.
class HLCOMPONENTS_API HLLanguageChooser : public QObject {
    Q_OBJECT
public:
    explicit HLLanguageChooser(QObject *parent = nullptr);
    ~HLLanguageChooser() override;

    // The process-wide chooser, made on the first call.
    static HLLanguageChooser *getInstance();

public slots:
    // Loads the kit translation of the first of the locale's interface
    // languages that has one. False when none has: the translator is then
    // empty and the kit's texts show in their source language.
    bool updateTranslation(const QLocale &locale);

private:
    QTranslator *translator_;
};
