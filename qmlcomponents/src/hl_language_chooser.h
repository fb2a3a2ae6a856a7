#pragma once

#include "hlcomponents_export.h"

#include <QLocale>
#include <QObject>

class QTranslator;

// The one translator of the kit's own texts in a process. The plug-in loads
// Russian into it when an engine starts, or the program's own language once
// the program has named it; a program that asks for its own locale replaces
// what it holds, in the same translator.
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

    // The program's language, named before its view is built: loaded now,
    // and again whenever an engine imports the kit later, so that the view
    // is made in it and needs no retranslation (which re-evaluates every
    // binding of the window). What updateTranslation returns.
    bool setProgramLocale(const QLocale &locale);

    // What an engine that imports the kit starts with: the program's
    // language when it named one, Russian otherwise.
    void loadEngineTranslation();

private:
    QTranslator *translator_;
    QLocale programLocale_;
    bool programLocaleSet_ = false;
};
