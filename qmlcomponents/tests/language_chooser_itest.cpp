// The language chooser over the kit's two translations.
#include "hl_language_chooser.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QEvent>
#include <QTranslator>

#include <gtest/gtest.h>

namespace language_chooser_itest {

namespace {

QString loadedFile(const HLLanguageChooser &chooser) {
    const QList<QTranslator *> translators = chooser.findChildren<QTranslator *>();
    EXPECT_EQ(translators.size(), 1);
    return translators.isEmpty() ? QString() : translators.first()->filePath();
}

// The system locale's interface languages as the environment gives them,
// for as long as it lives.
class SystemLanguages {
public:
    explicit SystemLanguages(const char *languages)
        : language_(qgetenv("LANGUAGE")), lang_(qgetenv("LANG")), lcAll_(qgetenv("LC_ALL")) {
        qputenv("LANGUAGE", languages);
        qputenv("LANG", "C.UTF-8");
        qunsetenv("LC_ALL");
        changed();
    }
    ~SystemLanguages() {
        restore("LANGUAGE", language_);
        restore("LANG", lang_);
        restore("LC_ALL", lcAll_);
        changed();
    }

private:
    static void restore(const char *name, const QByteArray &value) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    static void changed() {
        QEvent event(QEvent::LocaleChange);
        QCoreApplication::sendEvent(QCoreApplication::instance(), &event);
    }
    QByteArray language_, lang_, lcAll_;
};

std::string version() {
    return QCoreApplication::translate("HLAbout", "Version").toStdString();
}

TEST(LanguageChooser, LoadsTheFirstInterfaceLanguageThatHasATranslation) {
    HLLanguageChooser chooser;
    ASSERT_EQ(QLocale(QStringLiteral("ru_RU")).uiLanguages().count(QStringLiteral("ru-RU")), 1);
    EXPECT_TRUE(chooser.updateTranslation(QLocale(QStringLiteral("ru_RU"))));
    EXPECT_EQ(loadedFile(chooser), QStringLiteral(":/translations/pavonex_ru-RU.qm"));
    EXPECT_EQ(version(), "Версия");

    // "de-DE", "de" and "de-Latn-DE" find nothing; "en-US" is loaded next.
    SystemLanguages germanThenEnglish("de_DE:en_US");
    ASSERT_EQ(QLocale::system().uiLanguages().mid(0, 4),
              QStringList({"de-DE", "de", "de-Latn-DE", "en-US"}));
    EXPECT_TRUE(chooser.updateTranslation(QLocale::system()));
    EXPECT_EQ(loadedFile(chooser), QStringLiteral(":/translations/pavonex_en-US.qm"));
    EXPECT_EQ(version(), "Version");
}

TEST(LanguageChooser, ALocaleWithoutATranslationEmptiesTheTranslator) {
    // Interface languages that match neither file: a language with another
    // country, and the C locale.
    for (const QLocale &locale : {QLocale(QLocale::Russian, QLocale::Ukraine), QLocale::c()}) {
        HLLanguageChooser chooser;
        ASSERT_TRUE(chooser.updateTranslation(QLocale(QStringLiteral("ru_RU"))));
        EXPECT_FALSE(chooser.updateTranslation(locale)) << locale.uiLanguages().join(',').toStdString();
        EXPECT_TRUE(loadedFile(chooser).isEmpty());
        EXPECT_EQ(version(), "Version");
    }
}

TEST(LanguageChooser, OneChooserPerProcessAndItsTranslatorIsInstalled) {
    HLLanguageChooser *chooser = HLLanguageChooser::getInstance();
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(HLLanguageChooser::getInstance(), chooser);
    EXPECT_EQ(chooser->parent(), nullptr);
    ASSERT_TRUE(chooser->updateTranslation(QLocale(QStringLiteral("ru_RU"))));
    EXPECT_EQ(version(), "Версия");
    chooser->updateTranslation(QLocale::c());
}

// Every text of every component has its entry in both catalogues of the
// chooser, so neither language shows a text of the other (the calendar popup
// and the pager showed Russian in an English window, and the pager's texts
// stayed English in a Russian one). Read from the catalogues themselves: a
// missing entry translates to an empty text there.
TEST(LanguageChooser, BothLanguagesCoverEveryText) {
    const QRegularExpression text(QStringLiteral("qsTr\\(\"([^\"]+)\"\\)"));
    QList<QPair<QByteArray, QString>> texts;
    QDirIterator files(QStringLiteral(":/"), {QStringLiteral("*.qml")}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        const QString source = QString::fromUtf8(file.readAll());
        for (auto match = text.globalMatch(source); match.hasNext();)
            texts.append({QFileInfo(path).completeBaseName().toUtf8(), match.next().captured(1)});
    }
    ASSERT_FALSE(texts.isEmpty());
    for (const char *language : {"ru-RU", "en-US"}) {
        QTranslator catalogue;
        ASSERT_TRUE(catalogue.load(QStringLiteral(":/translations/pavonex_%1.qm").arg(QLatin1String(language))));
        for (const auto &entry : texts)
            EXPECT_FALSE(catalogue.translate(entry.first.constData(), entry.second.toUtf8().constData()).isEmpty())
                << language << " lacks " << entry.first.constData() << " \"" << entry.second.toStdString() << "\"";
    }
    QTranslator russian;
    ASSERT_TRUE(russian.load(QStringLiteral(":/translations/pavonex_ru-RU.qm")));
    EXPECT_EQ(russian.translate("HLTableViewPagination", "Page").toStdString(), "Страница");
}

}  // namespace

}  // namespace language_chooser_itest
