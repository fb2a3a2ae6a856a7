// The built module as a program meets it: a QML engine importing
// "hlcomponents" from the build tree's import folder, with the plug-in
// library also linked, as the GUI programs link it for the language chooser.
#include "hl_language_chooser.h"

#include <QAbstractItemModel>
#include <QColor>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QMetaProperty>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// Set 2.0: QML files, then native types, then enum-only types.
const char *const kSet2Files[] = {
    "BrelquinTheme", "LightBrelquinTheme", "DarkBrelquinTheme", "HLIcon", "HLFlowLayout", "HLLayout", "HLButton",
    "HLTButton", "HLText", "HLMenu", "HLMenuItem", "HLSkeletonItem", "HLPanel", "HLCheckBox", "HLRadioButton",
    "HLTextField", "HLBadge", "HLComboBox", "HLAlert", "HLTableView", "HLTableViewColumn", "HLTableViewCheckColumn",
    "HLTableViewBadgeColumn", "HLTableViewDateTimeColumn", "HLTableViewPagination", "HLPopup", "HLAbout",
    "HLToolBar", "HLToolSeparator", "HLPreloader", "HLPane", "HLTabButton", "HLTabBar", "HLSegmentTitle",
    "HLSegmentBar", "HLSegmentButton", "HLSwitch", "HLThemeSwitch", "HLCustomIconObject", "HLProgressBar",
    "HLContextMenu", "HLContextMenuBaseItem", "HLContextMenuItem", "HLContextMenuCheckBoxItem", "HLDropDown",
    "HLTDropDown", "HLSlider", "HLRangeSlider", "HLProgressIndicatorItem", "HLProgressIndicatorBar",
    "HLListViewDelegate", "HLListViewTextDelegate", "HLListViewCheckBoxDelegate", "HLListViewSwitchDelegate",
    "HLListViewRadioButtonDelegate", "HLListViewActionDelegate", "HLTreeView", "HLTreeViewColumn",
    "HLBreadcrumbBar", "HLBreadcrumb", "HLCalendar", "HLCalendarPopup", "HLTableViewSection",
    "HLCustomFontObject", "HLComboBoxSelection", "HLTableViewSelection", "HLConnections", "SizeTypes",
};
// Kept apart from the files because QML refuses to instantiate a singleton: these two go through
// naming() with its singleton flag set, which mentions the name in an expression. Together with
// the 68 names of kSet2Files they make the 70 that the version 2 test counts.
const char *const kSet2Singletons[] = {"ThemeState", "SizeState"};
// Checked one by one but left out of the count of 70, so a type added here needs no change to that
// number. The version 1 test walks the same list and expects each name to be unknown there.
const char *const kSet2Natives[] = {
    "HLIconBase", "HLTableProxyModel", "HLTableSortFilterProxyModel", "HLTreeFilterProxyModel",
    "HLCalendarYearModel", "HLCalendarRangeItem", "HLCalendarRangeModel", "HLMenuModel", "HLMenuModelItem",
};
// One expected enum key: the QML type that carries it, the key, and the number that QML must read
// for it. The numbers are written out rather than taken from the C++ enums, so a renumbered enum
// fails the test.
struct EnumValue {
    const char *type;
    const char *name;
    int value;
};
// Row order matters only in that the test reads the values back by the same index. A type repeats
// over its rows, and the test collapses those to 35 distinct types. Where the values run 1, 2, 4,
// 8, 16 each is a bit of its own, so they can be or-ed: in HLPanelHeaderContent, CloseButton with
// HeaderTitle gives 1 | 4 = 5.
const EnumValue kEnumValues[] = {
    {"HLButtonType", "Accent", 0},
    {"HLButtonType", "Regular", 1},
    {"HLButtonType", "Info", 2},
    {"HLButtonType", "Attention", 3},
    {"HLButtonType", "Warning", 4},
    {"HLButtonType", "Inline", 5},
    {"HLButtonType", "InlineAccent", 6},
    {"HLButtonType", "Simple", 7},
    {"HLButtonType", "SimpleAccent", 8},
    {"HLButtonType", "SimpleInfo", 9},
    {"HLButtonType", "SimpleAttention", 10},
    {"HLButtonType", "SimpleWarning", 11},
    {"HLButtonType", "Link", 12},
    {"HLButtonType", "LinkRegular", 13},
    {"HLButtonType", "LinkAccent", 14},
    {"HLButtonType", "LinkAttention", 15},
    {"HLButtonType", "LinkWarning", 16},
    {"HLButtonContentType", "TextOnly", 0},
    {"HLButtonContentType", "IconOnly", 1},
    {"HLButtonContentType", "IconLeft", 2},
    {"HLButtonContentType", "IconRight", 3},
    {"HLTButtonType", "Accent", 0},
    {"HLTButtonType", "Regular", 1},
    {"HLTButtonType", "Info", 2},
    {"HLTButtonType", "Attention", 3},
    {"HLTButtonType", "Warning", 4},
    {"HLTButtonType", "Link", 5},
    {"HLTButtonContentType", "IconOnly", 0},
    {"HLTButtonContentType", "TextOnly", 1},
    {"HLTButtonContentType", "IconText", 2},
    {"HLTButtonContentType", "IconTextCounted", 3},
    {"HLTextType", "Default", 0},
    {"HLTextType", "SubHeading", 1},
    {"HLTextType", "Heading", 2},
    {"HLTextType", "Small", 3},
    {"HLMenuType", "Default", 0},
    {"HLMenuType", "Compact", 1},
    {"HLMenuEdge", "LeftEdge", 0},
    {"HLMenuEdge", "RightEdge", 1},
    {"HLLinkType", "Default", 0},
    {"HLLinkType", "Regular", 1},
    {"HLLinkType", "Accent", 2},
    {"HLLinkType", "Attention", 3},
    {"HLLinkType", "Warning", 4},
    {"HLPanelHeaderContent", "NoHeader", 0},
    {"HLPanelHeaderContent", "CloseButton", 1},
    {"HLPanelHeaderContent", "ResizeButton", 2},
    {"HLPanelHeaderContent", "HeaderTitle", 4},
    {"HLPanelHeaderContent", "UnpinButton", 8},
    {"HLPanelHeaderContent", "BackButton", 16},
    {"HLTextFieldContent", "NoAdditional", 0},
    {"HLTextFieldContent", "LeftIcon", 1},
    {"HLTextFieldContent", "TextFieldIcon", 2},
    {"HLTextFieldContent", "ClearButton", 4},
    {"HLTextFieldContent", "ActionButton", 8},
    {"HLTextFieldContent", "CounterButton", 16},
    {"HLTextFieldCounterType", "Compact", 0},
    {"HLTextFieldCounterType", "Extend", 1},
    {"HLBadgeType", "Regular", 0},
    {"HLBadgeType", "Accent", 1},
    {"HLBadgeType", "Info", 2},
    {"HLBadgeType", "InfoDebug", 3},
    {"HLBadgeType", "Attention", 4},
    {"HLBadgeType", "AttentionRemark", 5},
    {"HLBadgeType", "Warning", 6},
    {"HLBadgeType", "WarningAlert", 7},
    {"HLBadgeType", "WarningError", 8},
    {"HLAlertType", "Accent", 0},
    {"HLAlertType", "Info", 1},
    {"HLAlertType", "Attention", 2},
    {"HLAlertType", "Warning", 3},
    {"HLTableHeaderType", "Title", 0},
    {"HLTableHeaderType", "CheckBox", 1},
    {"HLTableHeaderType", "Custom", 2},
    {"HLTableHeaderSearchType", "Disable", 0},
    {"HLTableHeaderSearchType", "ComboBox", 1},
    {"HLTableHeaderSearchType", "TextField", 2},
    {"HLTableItemType", "Regular", 0},
    {"HLTableItemType", "Accent", 1},
    {"HLTableItemType", "Info", 2},
    {"HLTableItemType", "Attention", 3},
    {"HLTableItemType", "Warning", 4},
    {"HLPopupFooterType", "Disabled", 0},
    {"HLPopupFooterType", "OneButton", 1},
    {"HLPopupFooterType", "TwoButton", 2},
    {"HLPopupFooterType", "Custom", 3},
    {"HLPopupHeaderType", "Disabled", 0},
    {"HLPopupHeaderType", "Text", 1},
    {"HLPopupHeaderType", "Custom", 2},
    {"HLPopupContentType", "Text", 0},
    {"HLPopupContentType", "Custom", 1},
    {"HLTabButtonAdditionalButtons", "NoAdditionalButton", 0},
    {"HLTabButtonAdditionalButtons", "CloseButton", 1},
    {"HLTabButtonAdditionalButtons", "FirstAdditionalButton", 2},
    {"HLTabButtonAdditionalButtons", "SecondAdditionalButton", 4},
    {"HLTabButtonContentType", "IconOnly", 0},
    {"HLTabButtonContentType", "TextOnly", 1},
    {"HLTabButtonContentType", "IconText", 2},
    {"HLTabBarContentType", "NoAdditionalContent", 0},
    {"HLTabBarContentType", "NavigationButtons", 1},
    {"HLTabBarContentType", "FirstAdditionalButton", 2},
    {"HLTabBarContentType", "SecondAdditionalButton", 4},
    {"HLTabBarContentType", "ThirdAdditionalButton", 8},
    {"HLSegmentType", "Header", 0},
    {"HLSegmentType", "Frame", 1},
    {"HLSwitchType", "Small", 0},
    {"HLSwitchType", "Medium", 1},
    {"HLSwitchType", "Large", 2},
    {"HLThemeSwitchType", "Custom", 0},
    {"HLThemeSwitchType", "LightDarkSwitch", 1},
    {"HLProgressBarType", "Default", 0},
    {"HLProgressBarType", "Percent", 1},
    {"HLProgressBarType", "Small", 2},
    {"HLTableViewPaginationType", "Default", 0},
    {"HLTableViewPaginationType", "Simple", 1},
    {"HLTableViewPaginationType", "External", 2},
    {"HLSliderType", "Default", 0},
    {"HLSliderType", "FixedValuePoints", 1},
    {"HLSliderType", "FixedValuePointsAndText", 2},
    {"HLProgressIndicatorItemState", "Done", 0},
    {"HLProgressIndicatorItemState", "Current", 1},
    {"HLProgressIndicatorItemState", "Error", 2},
    {"HLProgressIndicatorItemState", "Next", 3},
    {"HLListViewDelegateContentType", "NoAdditionalContent", 0},
    {"HLListViewDelegateContentType", "Icon", 1},
    {"HLListViewDelegateContentType", "AdditionalText", 2},
    {"HLListViewDelegateContentType", "FirstActionButton", 4},
    {"HLListViewDelegateContentType", "SecondActionButton", 8},
    {"HLListViewDelegateContentType", "ThirdActionButton", 16},
    {"HLTableViewHeaderSeparatorType", "AlwaysShow", 0},
    {"HLTableViewHeaderSeparatorType", "HoverShow", 1},
    {"HLTableViewHeaderSeparatorType", "NeverShow", 2},
    {"HLCalendarSelectionType", "NoSelection", 0},
    {"HLCalendarSelectionType", "SingleSelection", 1},
    {"HLCalendarSelectionType", "RangeSelection", 2},
    {"HLCalendarRangeType", "PredefineRange", 0},
    {"HLCalendarRangeType", "ArbitraryRange", 1},
    {"HLCalendarPopupType", "CurrentDayLeftSide", 0},
    {"HLCalendarPopupType", "CurrentDayRightSide", 1},
    {"HLCalendarPopupType", "SingleCalendar", 2},
    {"HLCalendarPopupContentType", "NoAdditionalContent", 0},
    {"HLCalendarPopupContentType", "PredefineRangeColumn", 1},
    {"HLCalendarPopupContentType", "TimeTextFields", 2},
    {"HLCalendarPopupContentType", "DateTextFields", 4},
};

// Set 1.x: QML files (the four singletons among them) and its native types.
const char *const kSet1Files[] = {
    "SizeTypes", "SizeDimension", "AbstractTheme", "ClassicTheme", "DarkTheme", "Dark2020Theme", "LegacyTheme",
    "Light2020Theme", "ModernTheme", "New2020Theme", "HLAbout", "HLAlert", "HLAlertsContainer",
    "HLAuthFullScreen", "HLAuthPage", "HLBadge", "HLButton", "HLCalendar", "HLCalendarItem", "HLCheckBox",
    "HLColorButton", "HLComboBox", "HLContextMenu", "HLDashboard", "HLDivider", "HLFloatingActionButton",
    "HLHamburger", "HLHeader", "HLHeading", "HLIcon", "HLLink", "HLList", "HLListItemDelegate",
    "HLListItemHighlight", "HLListSectionDelegate", "HLMenu", "HLMenuItem", "HLModal", "HLNotification",
    "HLNotificationCenter", "HLRadio", "HLOverview", "HLPanel", "HLPreloader", "HLProgressBar", "HLProgressChart",
    "HLPropertyList", "HLSegment", "HLSelect", "HLStackView", "HLStatusBar", "HLSwitch", "HLSwitchTheme", "HLTab",
    "HLTabBar", "HLTabBarWrapper", "HLTable", "HLTableColumn", "HLTableFilterContainer", "HLTableFilterTextInput",
    "HLTableFooter", "HLTableFooterSelector", "HLTableToolBar", "HLText", "HLTextInput", "HLTButton",
    "HLTDropdown", "HLToolbar", "HLToolbarLayout", "HLToolbarMoreButton", "HLTree", "HLWidget", "HLWidgetAdapter",
    "HLWidgetAction", "HLTableFilterDropdownMultiple", "HLTableFilterDropdown", "HLForm1", "HLForm2", "HLForm3",
    "HLForm4", "HLForm5", "HLLogoWidget", "HLProgressChartWidget", "HLTitledWidget",
    "PaginationProxyModel", "SortFilterProxyModel",
};
// Two of these names, SizeState and ThemeState, also exist as singletons in set 2.0; the version
// in the import line decides which one a document gets. With the 86 names of kSet1Files they make
// the 90 that the version 1 test counts.
const char *const kSet1Singletons[] = {"SizeState", "ThemeState", "HLComponentFactory", "HLUtils"};

// Gives each test an engine of its own, since gtest builds a new fixture object per test. What the
// plug-in sets for the whole process, such as the icon theme, the font and the translator,
// outlives the engine and carries over into the next test, so a test that changes the language
// puts it back.
class Module : public ::testing::Test {
protected:
    // The folder is a compile-time macro from the build. The path has to be known before the first
    // document is compiled, because that is when the engine looks up "import hlcomponents"; doing
    // it in the constructor settles this for the tests.
    Module() { engine.addImportPath(QStringLiteral(HLC_QML_IMPORT_DIR)); }

    // Compiles a document; the errors, empty when it compiled.
    std::string errorsOf(const QString &qml) {
        // Creates no object, so what goes wrong only while bindings run does not show up here.
        // Callers compare the result with "" for success, or search it for a phrase such as "is
        // not a type".
        QQmlComponent component(&engine);
        // The document comes from the bytes passed in, not from disk. The URL just names it in
        // error messages and serves as the base for relative paths, so no such file has to exist.
        component.setData(qml.toUtf8(), QUrl(QStringLiteral("file:///hlcomponents-test/Document.qml")));
        return component.errorString().toStdString();
    }

    // Compiles and creates a document.
    std::unique_ptr<QObject> create(const QString &qml) {
        // The component is a local and dies on return, while the object it made lives on: create()
        // hands ownership to the caller, which here is the unique_ptr. The object still depends on
        // the engine, so it must be destroyed before the fixture is; locals in a test body are.
        QQmlComponent component(&engine);
        component.setData(qml.toUtf8(), QUrl(QStringLiteral("file:///hlcomponents-test/Document.qml")));
        std::unique_ptr<QObject> object(component.create());
        // Not fatal, because ASSERT_TRUE cannot be used in a function that returns a value. A
        // failed document is therefore reported here and returned as null, and callers assert on
        // the pointer before they use it.
        EXPECT_TRUE(object) << component.errorString().toStdString();
        return object;
    }

    // A document that names a type without creating it, or reads a singleton.
    static QString naming(const char *version, const char *type, bool singleton) {
        // For "HLIcon" the body is "property Component c: Component { HLIcon {} }": the type name
        // has to resolve for the document to compile, yet no HLIcon is made, so types that need a
        // window or a parent can be checked as well. For the singleton "SizeState" it is "property
        // var s: SizeState".
        const QString body = singleton ? QStringLiteral("property var s: %1").arg(QLatin1String(type))
                                       : QStringLiteral("property Component c: Component { %1 {} }").arg(QLatin1String(type));
        // Both arguments go into one arg() call, which replaces %1 and %2 in a single pass. With
        // two chained calls, a percent marker inside the body could be taken for a placeholder.
        return QStringLiteral("import QtQml 2.15\nimport hlcomponents %1\nQtObject { %2 }\n")
            .arg(QLatin1String(version), body);
    }

    // Declared in the base fixture, so it is destroyed after the members of a derived fixture.
    // IconGrab relies on this: its window goes before the engine that made it.
    QQmlEngine engine;
};

// Goes through set 2.0 in two ways: type names are compiled one document at a time, so a failure
// points at one name, while the enum values are gathered into a single document and read back from
// one array.
TEST_F(Module, Version2ResolvesItsFilesNativeAndEnumTypes) {
    // A set, so that a name entered twice in the lists above counts once and the total falls short
    // of 70 instead of hiding the slip.
    std::set<std::string> names;
    for (const char *type : kSet2Files) {
        names.insert(type);
        EXPECT_EQ(errorsOf(naming("2.0", type, false)), "") << type;
    }
    for (const char *type : kSet2Singletons) {
        names.insert(type);
        EXPECT_EQ(errorsOf(naming("2.0", type, true)), "") << type;
    }
    // 68 files and 2 singletons. A file added to the module has to be added to the list and to
    // this number.
    EXPECT_EQ(names.size(), 70u);
    for (const char *type : kSet2Natives)
        EXPECT_EQ(errorsOf(naming("2.0", type, false)), "") << type;

    // Builds the text of a JavaScript array, "HLButtonType.Accent, HLButtonType.Regular, ...". The
    // last entry also leaves a comma behind, which is harmless: a single trailing comma in an
    // array literal adds no element, so the size still equals the number of rows.
    std::set<std::string> enumTypes;
    QString values;
    for (const EnumValue &v : kEnumValues) {
        enumTypes.insert(v.type);
        values += QStringLiteral("%1.%2, ").arg(QLatin1String(v.type), QLatin1String(v.name));
    }
    EXPECT_EQ(enumTypes.size(), 35u);
    // Here the document must be created and not just compiled, since the enum expressions are
    // evaluated when the object's property is set.
    const auto object = create(QStringLiteral("import QtQml 2.15\nimport hlcomponents 2.0\n"
                                              "QtObject { property var values: [%1] }\n").arg(values));
    ASSERT_TRUE(object);
    const QVariantList read = object->property("values").toList();
    // Fatal, because the loop below indexes the list with the table's positions and a shorter list
    // would be read past its end.
    ASSERT_EQ(read.size(), static_cast<int>(std::size(kEnumValues)));
    for (size_t i = 0; i < std::size(kEnumValues); ++i)
        EXPECT_EQ(read[static_cast<int>(i)].toInt(), kEnumValues[i].value)
            << kEnumValues[i].type << '.' << kEnumValues[i].name;
}

// Declaring such a type has to fail with the reason given for it, so both results are needed: no
// object and the right message. That is why the component is handled here and not through
// errorsOf(), which gives the text alone, or create(), which would report the expected failure as
// an error.
TEST_F(Module, AnEnumOnlyTypeCannotBeDeclared) {
    for (const char *type : {"HLButtonType", "HLPanelHeaderContent", "HLCalendarPopupContentType"}) {
        QQmlComponent component(&engine);
        component.setData(QStringLiteral("import hlcomponents 2.0\n%1 {}\n").arg(QLatin1String(type)).toUtf8(),
                          QUrl(QStringLiteral("file:///hlcomponents-test/Document.qml")));
        std::unique_ptr<QObject> object(component.create());
        EXPECT_FALSE(object) << type;
        // Searches for a part of the text, as errorString() puts the document's URL and position
        // in front. Another wording of the reason would fail this even though the type still
        // cannot be created.
        EXPECT_NE(component.errorString().toStdString().find("Error: only enums"), std::string::npos)
            << component.errorString().toStdString();
    }
}

// Resolves the 1.x names first and keeps them in a set, which then serves twice: for the count of
// 90 and to tell which 2.0 names are shared between the two versions.
TEST_F(Module, Version1SeesItsOwnSetAndNothingOfVersion2) {
    std::set<std::string> names;
    for (const char *type : kSet1Files) {
        names.insert(type);
        EXPECT_EQ(errorsOf(naming("1.0", type, false)), "") << type;
    }
    for (const char *type : kSet1Singletons) {
        names.insert(type);
        EXPECT_EQ(errorsOf(naming("1.0", type, true)), "") << type;
    }
    EXPECT_EQ(names.size(), 90u);

    for (const char *type : kSet2Files) {
        // Shared names are left out because they do resolve under 1.0. HLIcon is in both lists and
        // is passed over; HLFlowLayout is in set 2.0 alone, so version 1.0 must answer that it is
        // not a type.
        if (!names.count(type)) {
            EXPECT_NE(errorsOf(naming("1.0", type, false)).find("is not a type"), std::string::npos) << type;
        }
    }
    for (const char *type : kSet2Natives)
        EXPECT_NE(errorsOf(naming("1.0", type, false)).find("is not a type"), std::string::npos) << type;
    // Asks just for some error, whatever its text, unlike the checks above that look for "is not a
    // type".
    EXPECT_NE(errorsOf(naming("1.0", "HLButtonType", false)), "");
    // A 1.x name with a 2.0 namesake is the older file under version 1.0.
    const auto icon = create(QStringLiteral("import hlcomponents 1.0\nHLIcon {}\n"));
    ASSERT_TRUE(icon);
    // property() returns an invalid QVariant for a property that does not exist. The 2.0 HLIcon
    // has a "name", as the icon tests below use it, so its absence shows which of the two files
    // was loaded.
    EXPECT_EQ(icon->property("name"), QVariant());
}

// Loading the module set the process-wide state: icon theme and application
// font, with the fonts the plug-in carries added.
TEST_F(Module, LoadingSetsTheIconThemeAndTheApplicationFont) {
    // The import statement alone is enough to load the plug-in; the HLIcon in this document sits
    // inside a Component and is not created. The checks below must come after this line for that
    // reason.
    ASSERT_TRUE(create(naming("2.0", "HLIcon", false)));
    EXPECT_EQ(QIcon::themeName(), QStringLiteral("icons_2.1"));
    // The whole comma-separated list is compared as one string, so the order of the fallback
    // families counts too. That the font files themselves are present is checked separately
    // through the font database.
    EXPECT_EQ(QGuiApplication::font().family(), QStringLiteral("Golos, Open Sans, Roboto"));
    const QStringList families = QFontDatabase().families();
    EXPECT_TRUE(families.contains(QStringLiteral("Open Sans")));
    EXPECT_TRUE(families.contains(QStringLiteral("Roboto")));
}

// The plug-in loads Russian into the process's one chooser when an engine
// imports the module; the program's own call replaces it in that chooser.
TEST_F(Module, ThePlugInAndTheProgramShareOneLanguageChooser) {
    const auto about = create(QStringLiteral("import hlcomponents 2.0\nHLAbout {}\n"));
    ASSERT_TRUE(about);
    EXPECT_EQ(about->property("versionHeaderText").toString(), QStringLiteral("Версия"));

    // The same object that the plug-in used, reached from the linked library. The translator is a
    // child of the chooser, so one child found means one language is loaded; a second chooser in
    // the process would show up here with no translator of its own.
    HLLanguageChooser *chooser = HLLanguageChooser::getInstance();
    EXPECT_EQ(chooser->findChildren<QTranslator *>().size(), 1);
    ASSERT_TRUE(chooser->updateTranslation(QLocale(QStringLiteral("en_US"))));
    // No second translator elsewhere still holds the Russian texts.
    EXPECT_EQ(QCoreApplication::translate("HLAbout", "Version"), QStringLiteral("Version"));
    // Installing a translator does not by itself re-evaluate the bindings in this engine, so the
    // old text is still expected. Only retranslate() makes them read their texts again, which
    // fixes the order for callers: first updateTranslation(), then retranslate().
    EXPECT_EQ(about->property("versionHeaderText").toString(), QStringLiteral("Версия"));
    engine.retranslate();
    EXPECT_EQ(about->property("versionHeaderText").toString(), QStringLiteral("Version"));

    // Tests the way back as well, and leaves the process-wide chooser in Russian for the tests
    // that follow.
    ASSERT_TRUE(chooser->updateTranslation(QLocale(QStringLiteral("ru_RU"))));
    engine.retranslate();
    EXPECT_EQ(about->property("versionHeaderText").toString(), QStringLiteral("Версия"));
}

// The calendar dialog follows a change of language: its buttons and the
// ranges of its list (the list kept the texts it was made with, so an
// English window showed the Russian ranges and buttons).
TEST_F(Module, TheCalendarDialogFollowsTheLanguage) {
    const auto popup = create(QStringLiteral("import hlcomponents 2.0\nHLCalendarPopup {}\n"));
    ASSERT_TRUE(popup);
    // Fetched once, before the language changes, so the loop below keeps reading the same model
    // object. A popup that answered a change of language by making a new model would leave this
    // pointer behind.
    auto *ranges = qvariant_cast<QAbstractItemModel *>(popup->property("predefineRangeModel"));
    ASSERT_NE(ranges, nullptr);
    // Reads one button text and the first range each time it is called, so both are fresh after
    // each retranslate(). The role number has to match the one under which the range model gives
    // its text, since nothing here looks it up by name.
    const auto shown = [&] {
        return std::make_pair(popup->property("firstButtonText").toString().toStdString(),
                              ranges->index(0, 0).data(Qt::UserRole + 1).toString().toStdString());
    };
    HLLanguageChooser *chooser = HLLanguageChooser::getInstance();
    // The order makes each row a real change: the import leaves Russian loaded, so English differs
    // from the start, Russian from the first row and the C locale's English from the second. A
    // text that failed to follow would be caught at whichever step it stuck.
    const struct {
        QLocale locale;
        std::pair<std::string, std::string> expected;
    } languages[] = {{QLocale(QStringLiteral("en_US")), {"Apply", "Last 7 days"}},
                     {QLocale(QStringLiteral("ru_RU")), {"Применить", "Последние 7 дней"}},
                     {QLocale::c(), {"Apply", "Last 7 days"}}};
    for (const auto &language : languages) {
        chooser->updateTranslation(language.locale);
        engine.retranslate();
        EXPECT_EQ(shown(), language.expected) << language.locale.name().toStdString();
    }
    // The last row left the shared chooser on the C locale; this puts Russian back for later
    // tests.
    chooser->updateTranslation(QLocale(QStringLiteral("ru_RU")));
}

// Counts the template's properties by their type, then uses the template's list of names to
// question the two concrete themes, so a colour added to the template is looked for in both
// without a change to the loop.
TEST_F(Module, TheThemeTemplateDeclaresItsTokensByType) {
    const auto theme = create(QStringLiteral("import hlcomponents 2.0\nBrelquinTheme {}\n"));
    ASSERT_TRUE(theme);
    const QMetaObject *meta = theme->metaObject();
    std::map<int, int> byType;
    // Starts after QObject's own properties, so objectName is not counted. What the QML file
    // declares comes behind them in the meta-object.
    for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i)
        ++byType[meta->property(i).userType()];
    EXPECT_EQ(byType[QMetaType::QColor], 422);
    EXPECT_EQ(byType[QMetaType::Int], 239);
    EXPECT_EQ(byType[QMetaType::QString], 58);
    EXPECT_EQ(byType[QMetaType::Double], 2);
    // 422 + 239 + 58 + 2 = 721, so the four types above account for all of the theme's properties
    // and one of a fifth type would break this sum. A new token means changing its type's number
    // and this one.
    EXPECT_EQ(meta->propertyCount() - QObject::staticMetaObject.propertyCount(), 721);

    // Every colour has a value in both themes.
    for (const char *name : {"LightBrelquinTheme", "DarkBrelquinTheme"}) {
        const auto concrete = create(QStringLiteral("import hlcomponents 2.0\n%1 {}\n").arg(QLatin1String(name)));
        ASSERT_TRUE(concrete);
        // Walks the template's meta-object but reads from the concrete theme by name. A theme
        // lacking the property gives an invalid QVariant, hence an invalid QColor, and fails in
        // the same way as a colour left without a value. The template object has to stay alive
        // through the loop, as the meta-object comes with it.
        for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
            const QMetaProperty p = meta->property(i);
            if (p.userType() == QMetaType::QColor) {
                EXPECT_TRUE(concrete->property(p.name()).value<QColor>().isValid()) << name << ' ' << p.name();
            }
        }
    }
}

// The icon names that the theme's tokens give resolve in the kit's icon
// theme or one it inherits from.
TEST_F(Module, EveryIconNameOfTheTokensResolves) {
    const auto theme = create(QStringLiteral("import hlcomponents 2.0\nLightBrelquinTheme {}\n"));
    ASSERT_TRUE(theme);
    const QMetaObject *meta = theme->metaObject();
    // Several tokens may give the same icon, so names are collected once each and the 37 counts
    // distinct icons, not tokens.
    std::set<QString> names;
    for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        const QMetaProperty p = meta->property(i);
        const QString value = theme->property(p.name()).toString();
        // Picks out icon names by their form: "base-actions_close" has an underscore and passes,
        // while a path such as "qrc:/..." is dropped for its colon. A string token of another kind
        // that happens to contain an underscore would be taken for an icon and looked up below.
        if (p.userType() == QMetaType::QString && value.contains(QLatin1Char('_')) && !value.contains(QLatin1Char(':')))
            names.insert(value);
    }
    EXPECT_EQ(names.size(), 37u);
    for (const QString &name : names)
        EXPECT_TRUE(QIcon::hasThemeIcon(name)) << name.toStdString();
}

// An HLIcon in a window of its own, grabbed through the scene graph.
class IconGrab : public Module {
protected:
    // Returns a null image when a step fails. Its size is 0 by 0, so the callers' check for 32 by
    // 32 stops the test before a pixel is read from it. The properties are put into the document
    // as they are, so they must be valid QML separated by semicolons.
    QImage grab(const QString &properties) {
        // Held in the member and not in a local, since the item belongs to this window and has to
        // live while the grab is rendered. A second call creates the new window first and then
        // lets the old one go.
        window_ = create(QStringLiteral("import QtQuick 2.15\nimport QtQuick.Window 2.15\nimport hlcomponents 2.0\n"
                                        "Window { width: 64; height: 64; visible: true\n"
                                        "  HLIcon { objectName: \"icon\"; %1 } }\n").arg(properties));
        if (!window_)
            return {};
        auto *item = window_->findChild<QQuickItem *>(QStringLiteral("icon"));
        EXPECT_NE(item, nullptr);
        if (!item)
            return {};
        // Returns at once; the image is filled in later, when the scene graph has drawn the item.
        // With no size given, the grab takes the item's own 32 by 32.
        QSharedPointer<QQuickItemGrabResult> result = item->grabToImage();
        EXPECT_TRUE(result);
        if (!result)
            return {};
        QSignalSpy ready(result.data(), &QQuickItemGrabResult::ready);
        // The spy is attached after the grab was requested, so a signal already counted is
        // accepted first; otherwise wait() runs the event loop, which the rendering needs, for up
        // to 30 seconds.
        EXPECT_TRUE(ready.count() > 0 || ready.wait(30000));
        // Brought to plain ARGB32, whatever format the renderer used, so that pixels can be
        // compared with constants written as 0xAARRGGBB.
        return result->image().convertToFormat(QImage::Format_ARGB32);
    }
    std::unique_ptr<QObject> window_;
};

// Compares fully opaque pixels alone. Those on a smoothed edge have an alpha between 0 and 255 and
// fall into neither count, so the test does not depend on how the edges are drawn.
TEST_F(IconGrab, AFillColourPaintsEveryOpaquePixelInThatColour) {
    const QImage image = grab(QStringLiteral("name: \"base-actions_close\"; pixelSize: 32; width: 32; height: 32; "
                                             "color: \"#DA1E28\""));
    ASSERT_EQ(image.size(), QSize(32, 32));
    int opaque = 0;
    int clear = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const int alpha = qAlpha(image.pixel(x, y));
            if (alpha == 255) {
                ++opaque;
                // Fatal, so that a wrong colour stops at the first pixel instead of reporting up
                // to 1024 of them.
                ASSERT_EQ(image.pixel(x, y), 0xFFDA1E28u) << x << ',' << y;
            }
            clear += alpha == 0;
        }
    // The colour fills the icon's shape, not its box.
    EXPECT_GT(opaque, 0);
    // Without this, a plain square in the right colour would pass, as each of its pixels is opaque
    // and matches.
    EXPECT_GT(clear, 0);
}

// The counterpart of the fill test: "transparent" stands for no fill at all, not for an invisible
// icon, so opaque pixels must still be there, in the image's own colour. One case comes through a
// theme name, the other through a source URL.
TEST_F(IconGrab, TransparentKeepsTheIconsOwnColours) {
    struct Case {
        const char *properties;
        QRgb own;
    };
    // A theme icon is drawn black; the preloader's image is green of its own.
    const Case cases[] = {
        {"name: \"base-actions_close\"", 0xFF000000u},
        {"source: \"qrc:/components2/images/preloader_image.svg\"", 0xFF02AB3Cu},
    };
    for (const Case &c : cases) {
        const QImage image = grab(QStringLiteral("%1; pixelSize: 32; width: 32; height: 32; color: \"transparent\"")
                                      .arg(QLatin1String(c.properties)));
        ASSERT_EQ(image.size(), QSize(32, 32)) << c.properties;
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) == 255) {
                    ++opaque;
                    ASSERT_EQ(image.pixel(x, y), c.own) << c.properties << ' ' << x << ',' << y;
                }
        // Guards the loop above, which passes without comparing anything if the image came out
        // empty.
        EXPECT_GT(opaque, 0) << c.properties;
    }
}

// Icons show their shapes: drawn at 32, pixels whose middles lie on a stroke
// are opaque and those well off it clear. The tree's open and closed branches
// are told apart by these; the status icon's cut-out lets the alert's
// background show through.
TEST_F(IconGrab, KnownIconsHaveTheirShapes) {
    // Points are x, y from the top left of the 32 by 32 image. Those in "on" must have alpha 255
    // and those in "off" alpha 0, so they should keep clear of smoothed edges, where the alpha
    // lies between.
    struct Case {
        const char *name;
        std::vector<QPoint> on;
        std::vector<QPoint> off;
    };
    // The first two rows trade points: (10, 14) is on for the open branch and off for the closed
    // one, and (14, 10) the other way round, so one drawing used for both would fail. In the last
    // row (16, 16) is the middle of the cross, which must be clear, and (0, 0) is a corner outside
    // the disc.
    const Case cases[] = {
        {"table_tree_open", {{10, 14}, {21, 14}}, {{14, 10}, {14, 22}, {16, 8}}},   // a chevron down
        {"table_tree_close", {{14, 10}, {14, 21}}, {{10, 14}, {22, 14}, {8, 16}}},  // a chevron right
        {"status_error_alt", {{16, 4}, {4, 16}, {26, 16}}, {{16, 16}, {0, 0}}},     // a disc, a cross cut out
    };
    for (const Case &c : cases) {
        const QImage image = grab(QStringLiteral("name: \"%1\"; pixelSize: 32; width: 32; height: 32; color: \"black\"")
                                      .arg(QLatin1String(c.name)));
        ASSERT_EQ(image.size(), QSize(32, 32)) << c.name;
        for (const QPoint &p : c.on)
            EXPECT_EQ(qAlpha(image.pixel(p)), 255) << c.name << " on " << p.x() << ',' << p.y();
        for (const QPoint &p : c.off)
            EXPECT_EQ(qAlpha(image.pixel(p)), 0) << c.name << " off " << p.x() << ',' << p.y();
    }
}

// The same icon in a window grabbed whole: Qt Quick's OpenGL scene graph on
// an X display (the software one returns windows empty), so this case runs
// under xvfb-run.
TEST_F(IconGrab, AWindowScreenshotShowsTheColouredIcon) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "window grabs need an X display: run under xvfb-run with QT_QPA_PLATFORM=xcb";
    // Built here and not through grab(), because the white background is part of what is tested
    // and the picture is taken of the window, not of the item.
    window_ = create(QStringLiteral("import QtQuick 2.15\nimport QtQuick.Window 2.15\nimport hlcomponents 2.0\n"
                                    "Window { width: 64; height: 64; visible: true; color: \"white\"\n"
                                    "  HLIcon { anchors.centerIn: parent; name: \"base-actions_close\"; "
                                    "pixelSize: 32; width: 32; height: 32; color: \"#DA1E28\" } }\n"));
    ASSERT_TRUE(window_);
    auto *window = qobject_cast<QQuickWindow *>(window_.get());
    ASSERT_NE(window, nullptr);
    // Being created visible is not enough: the window system has to show the window before there
    // is a drawn frame to grab.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 30000));
    const QImage image = window->grabWindow().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(64, 64) * window->devicePixelRatio());
    EXPECT_EQ(image.pixel(2, 2), 0xFFFFFFFFu);
    // The icon, in the window's middle half, is a cross: its strokes meet in
    // the middle and reach the corners; the window shows between its arms.
    EXPECT_EQ(image.pixel(32, 32), 0xFFDA1E28u);
    // The 32 wide icon is centred in 64, so it starts at 16. This point is (9, 9) within the icon,
    // on the arm running to the top left, while (32, 18) below is (16, 2), at the top between the
    // two upper arms.
    EXPECT_EQ(image.pixel(25, 25), 0xFFDA1E28u);
    EXPECT_EQ(image.pixel(32, 18), 0xFFFFFFFFu);
}

// Checks the implicit size, which is what layouts go by, so no window is needed and nothing is
// drawn. The side is the same in both directions for each case.
TEST_F(Module, HLIconTakesItsPixelSizeAndTheThemeColour) {
    struct Case {
        const char *properties;
        qreal side;
    };
    // The plain icon gives 16, and Large gives 19.2, which is 16 times 1.2; the side is therefore
    // a qreal and is not rounded. The logo gives 24 when pixelSize says so, but with pixelSize -1
    // the set size no longer applies and 64 is expected.
    const Case cases[] = {
        {"name: \"base-actions_close\"; pixelSize: 24", 24},
        {"source: \"qrc:/components2/images/about_logo@2x.png\"; pixelSize: 24", 24},
        {"name: \"base-actions_close\"", 16},
        {"name: \"base-actions_close\"; size: SizeTypes.Large", 19.2},
        {"source: \"qrc:/components2/images/about_logo@2x.png\"; pixelSize: -1", 64},
    };
    for (const Case &c : cases) {
        const auto icon = create(QStringLiteral("import hlcomponents 2.0\nHLIcon { %1 }\n").arg(QLatin1String(c.properties)));
        ASSERT_TRUE(icon) << c.properties;
        auto *item = qobject_cast<QQuickItem *>(icon.get());
        EXPECT_DOUBLE_EQ(item->implicitWidth(), c.side) << c.properties;
        EXPECT_DOUBLE_EQ(item->implicitHeight(), c.side) << c.properties;
        EXPECT_EQ(item->property("color").value<QColor>(), QColor(QStringLiteral("#000000"))) << c.properties;
    }
    const auto disabled = create(QStringLiteral("import hlcomponents 2.0\nHLIcon { enabled: false }\n"));
    ASSERT_TRUE(disabled);
    // No colour is set in this document, so the grey comes from the icon's default, which depends
    // on whether it is enabled; the enabled cases above expect black.
    EXPECT_EQ(disabled->property("color").value<QColor>(), QColor(QStringLiteral("#A8A8A8")));

    // The icon changes under a set pixel size: the size stays.
    const auto icon = create(QStringLiteral("import hlcomponents 2.0\nHLIcon { pixelSize: 24; name: \"base-actions_close\" }\n"));
    ASSERT_TRUE(icon);
    // Done in two steps, so for a moment the icon has neither a name nor a source. The 24 must
    // survive that state as well as the change from a theme icon to an image file, whose size
    // without a pixelSize would be another.
    icon->setProperty("name", QString());
    icon->setProperty("source", QStringLiteral("qrc:/components2/images/about_logo@2x.png"));
    EXPECT_DOUBLE_EQ(qobject_cast<QQuickItem *>(icon.get())->implicitWidth(), 24);
}

}  // namespace
