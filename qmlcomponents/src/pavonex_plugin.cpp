/*
 * Registers two sets of QML components under one module URI: the files below components2 as
 * version 2.0 and those below components as version 1.0, so the import version decides which
 * HLButton a document gets. Each QML file goes through registerFile(), which turns a table entry
 * into a resource URL and a type name, while native classes and enum holders are registered
 * straight from their C++ types. registerTypes() does the process-wide work, icon theme and fonts
 * first, and initializeEngine() then brings the translated texts into one engine.
 */
#include "pavonex_plugin.h"

#include "enum_types.h"
#include "hl_icon_base.h"
#include "hl_language_chooser.h"
#include "models/hl_calendar_range_model.h"
#include "models/hl_calendar_year_model.h"
#include "models/hl_menu_model.h"
#include "models/hl_table_proxy_model.h"
#include "models/hl_table_sort_filter_proxy_model.h"
#include "models/hl_tree_filter_proxy_model.h"
#include "models/pagination_proxy_model.h"
#include "models/sort_filter_proxy_model.h"
#include "plugin_setup.h"

#include <QQmlEngine>
#include <QUrl>
#include <qqml.h>

namespace {

using namespace hlcomponents;

// One QML file of a component set: its folder under the set's resource
// prefix, and whether it is a singleton.
struct QmlFile {
    // Ends in a slash, or is empty for a file directly under the prefix, because the URL is built
    // by plain concatenation.
    const char *folder;
    // Serves as both the file's base name and the QML type name, so it must match the resource's
    // spelling and start with a capital letter.
    const char *name;
    bool singleton = false;
};

// Registers one file at minor version 0 of the given major version. The file is not opened here: a
// wrong folder or name shows up only when a document uses the type.
void registerFile(const char *uri, int major, const char *prefix, const QmlFile &file) {
    // With prefix "components2", folder "themes/" and name "ThemeState" this gives
    // qrc:/components2/themes/ThemeState.qml; an empty folder gives qrc:/components2/HLIcon.qml.
    const QUrl url(QStringLiteral("qrc:/%1/%2%3.qml")
                       .arg(QLatin1String(prefix), QLatin1String(file.folder), QLatin1String(file.name)));
    // A singleton has one instance per engine that documents reach by its name; registered as a
    // plain type, each use would create its own object with its own state.
    if (file.singleton)
        qmlRegisterSingletonType(url, uri, major, 0, file.name);
    else
        qmlRegisterType(url, uri, major, 0, file.name);
}

// Ties the major version 2 to the "components2" prefix in one place, so that the tables of the
// second set need neither.
void registerFiles2(const char *uri, std::initializer_list<QmlFile> files) {
    for (const QmlFile &file : files)
        registerFile(uri, 2, "components2", file);
}

// Makes a class known to QML for the enum values it holds. T cannot be deduced from the arguments,
// so each call names it, and `name` is what documents write in front of a value.
template <typename T>
void registerEnums(const char *uri, const char *name) {
    // The text is the error QML reports when a document tries to create an object of the type;
    // reading its enum values still works.
    qmlRegisterUncreatableType<T>(uri, 2, 0, name, QStringLiteral("Error: only enums"));
}

// Registers everything importable as version 2.0. A new component needs its QML file in the
// resources and an entry here, otherwise documents outside its folder cannot name it through the
// module.
void registerSet2(const char *uri) {
    registerFiles2(uri, {
        {"themes/", "BrelquinTheme"}, {"themes/", "LightBrelquinTheme"}, {"themes/", "DarkBrelquinTheme"},
        {"themes/", "ThemeState", true},
        {"", "HLIcon"}, {"", "HLFlowLayout"}, {"", "HLLayout"}, {"", "HLButton"}, {"", "HLTButton"}, {"", "HLText"},
        {"", "HLMenu"}, {"", "HLMenuItem"}, {"", "HLSkeletonItem"}, {"", "HLPanel"}, {"", "HLCheckBox"},
        {"", "HLRadioButton"}, {"", "HLTextField"}, {"", "HLBadge"}, {"", "HLComboBox"}, {"", "HLAlert"},
        {"", "HLTableView"}, {"", "HLTableViewColumn"}, {"", "HLTableViewCheckColumn"},
        {"", "HLTableViewBadgeColumn"}, {"", "HLTableViewDateTimeColumn"}, {"", "HLTableViewPagination"},
        {"", "HLPopup"}, {"", "HLAbout"}, {"", "HLToolBar"}, {"", "HLToolSeparator"}, {"", "HLPreloader"},
        {"", "HLPane"}, {"", "HLTabButton"}, {"", "HLTabBar"}, {"", "HLSegmentTitle"}, {"", "HLSegmentBar"},
        {"", "HLSegmentButton"}, {"", "HLSwitch"}, {"", "HLThemeSwitch"}, {"basic/", "HLCustomIconObject"},
        {"", "HLProgressBar"}, {"", "HLContextMenu"}, {"basic/", "HLContextMenuBaseItem"},
        {"", "HLContextMenuItem"}, {"", "HLContextMenuCheckBoxItem"}, {"", "HLDropDown"}, {"", "HLTDropDown"},
        {"", "HLSlider"}, {"", "HLRangeSlider"}, {"", "HLProgressIndicatorItem"}, {"", "HLProgressIndicatorBar"},
        {"basic/", "HLListViewDelegate"}, {"", "HLListViewTextDelegate"}, {"", "HLListViewCheckBoxDelegate"},
        {"", "HLListViewSwitchDelegate"}, {"", "HLListViewRadioButtonDelegate"}, {"", "HLListViewActionDelegate"},
        {"", "HLTreeView"}, {"", "HLTreeViewColumn"}, {"", "HLBreadcrumbBar"}, {"", "HLBreadcrumb"},
        {"", "HLCalendar"}, {"", "HLCalendarPopup"}, {"", "HLTableViewSection"},
    });

    // Classes that documents may create themselves, hence each needs to be a QObject with a
    // constructor that takes no arguments.
    qmlRegisterType<HLIconBase>(uri, 2, 0, "HLIconBase");
    qmlRegisterType<HLTableProxyModel>(uri, 2, 0, "HLTableProxyModel");
    qmlRegisterType<HLTableSortFilterProxyModel>(uri, 2, 0, "HLTableSortFilterProxyModel");
    qmlRegisterType<HLTreeFilterProxyModel>(uri, 2, 0, "HLTreeFilterProxyModel");
    qmlRegisterType<HLCalendarYearModel>(uri, 2, 0, "HLCalendarYearModel");
    qmlRegisterType<HLCalendarRangeItem>(uri, 2, 0, "HLCalendarRangeItem");
    qmlRegisterType<HLCalendarRangeModel>(uri, 2, 0, "HLCalendarRangeModel");

    // The enum holders exist in version 2.0 alone; a document that imports only 1.0 does not see
    // these names.
    registerEnums<HLButtonType>(uri, "HLButtonType");
    registerEnums<HLButtonContentType>(uri, "HLButtonContentType");
    registerEnums<HLTButtonType>(uri, "HLTButtonType");
    registerEnums<HLTButtonContentType>(uri, "HLTButtonContentType");
    registerEnums<HLTextType>(uri, "HLTextType");
    registerEnums<HLMenuType>(uri, "HLMenuType");
    registerEnums<HLMenuEdge>(uri, "HLMenuEdge");
    registerEnums<HLLinkType>(uri, "HLLinkType");
    registerEnums<HLPanelHeaderContent>(uri, "HLPanelHeaderContent");
    registerEnums<HLTextFieldContent>(uri, "HLTextFieldContent");
    registerEnums<HLTextFieldCounterType>(uri, "HLTextFieldCounterType");
    registerEnums<HLBadgeType>(uri, "HLBadgeType");
    registerEnums<HLAlertType>(uri, "HLAlertType");
    registerEnums<HLTableHeaderType>(uri, "HLTableHeaderType");
    registerEnums<HLTableHeaderSearchType>(uri, "HLTableHeaderSearchType");
    registerEnums<HLTableItemType>(uri, "HLTableItemType");
    registerEnums<HLPopupFooterType>(uri, "HLPopupFooterType");
    registerEnums<HLPopupHeaderType>(uri, "HLPopupHeaderType");
    registerEnums<HLPopupContentType>(uri, "HLPopupContentType");
    registerEnums<HLTabButtonAdditionalButtons>(uri, "HLTabButtonAdditionalButtons");
    registerEnums<HLTabButtonContentType>(uri, "HLTabButtonContentType");
    registerEnums<HLTabBarContentType>(uri, "HLTabBarContentType");
    registerEnums<HLSegmentType>(uri, "HLSegmentType");
    registerEnums<HLSwitchType>(uri, "HLSwitchType");
    registerEnums<HLThemeSwitchType>(uri, "HLThemeSwitchType");
    registerEnums<HLProgressBarType>(uri, "HLProgressBarType");
    registerEnums<HLTableViewPaginationType>(uri, "HLTableViewPaginationType");
    registerEnums<HLSliderType>(uri, "HLSliderType");
    registerEnums<HLProgressIndicatorItemState>(uri, "HLProgressIndicatorItemState");
    registerEnums<HLListViewDelegateContentType>(uri, "HLListViewDelegateContentType");
    registerEnums<HLTableViewHeaderSeparatorType>(uri, "HLTableViewHeaderSeparatorType");
    registerEnums<HLCalendarSelectionType>(uri, "HLCalendarSelectionType");
    registerEnums<HLCalendarRangeType>(uri, "HLCalendarRangeType");
    registerEnums<HLCalendarPopupType>(uri, "HLCalendarPopupType");
    registerEnums<HLCalendarPopupContentType>(uri, "HLCalendarPopupContentType");

    // Supporting types kept in subfolders. SizeState is a singleton like ThemeState, while
    // SizeTypes is an ordinary type.
    registerFiles2(uri, {
        {"basic/", "HLCustomIconObject"}, {"basic/", "HLCustomFontObject"}, {"basic/", "HLComboBoxSelection"},
        {"basic/", "HLTableViewSelection"}, {"basic/", "HLConnections"}, {"sizes/", "SizeTypes"},
        {"sizes/", "SizeState", true},
    });

    // The menu model and its item type are registered as a pair, so that a document can create
    // both by name.
    qmlRegisterType<HLMenuModel>(uri, 2, 0, "HLMenuModel");
    qmlRegisterType<HLMenuModelItem>(uri, 2, 0, "HLMenuModelItem");
}

// Registers version 1.0. Many names, such as HLButton, HLMenu and ThemeState, also occur in the
// second set; the different major version and prefix keep the two apart.
void registerSet1(const char *uri) {
    // Plays the part registerFiles2() has for the other set, with major version 1 and the
    // "components" prefix. It captures `uri` because the function hands over two separate lists.
    const auto files = [uri](std::initializer_list<QmlFile> list) {
        for (const QmlFile &file : list)
            registerFile(uri, 1, "components", file);
    };
    // Four singletons are in this list: SizeState, ThemeState, HLComponentFactory and HLUtils.
    files({
        {"sizes/", "SizeTypes"}, {"sizes/", "SizeDimension"}, {"sizes/", "SizeState", true},
        {"themes/", "AbstractTheme"}, {"themes/", "ClassicTheme"}, {"themes/", "DarkTheme"},
        {"themes/", "Dark2020Theme"}, {"themes/", "LegacyTheme"}, {"themes/", "Light2020Theme"},
        {"themes/", "ModernTheme"}, {"themes/", "New2020Theme"}, {"themes/", "ThemeState", true},
        {"utils/", "HLComponentFactory", true}, {"utils/", "HLUtils", true},
        {"", "HLAbout"}, {"", "HLAlert"}, {"", "HLAlertsContainer"}, {"", "HLAuthFullScreen"}, {"", "HLAuthPage"},
        {"", "HLBadge"}, {"", "HLButton"}, {"", "HLCalendar"}, {"", "HLCalendarItem"}, {"", "HLCheckBox"},
        {"", "HLColorButton"}, {"", "HLComboBox"}, {"", "HLContextMenu"}, {"", "HLDashboard"}, {"", "HLDivider"},
        {"", "HLFloatingActionButton"}, {"", "HLHamburger"}, {"", "HLHeader"}, {"", "HLHeading"}, {"", "HLIcon"},
        {"", "HLLink"}, {"", "HLList"}, {"", "HLListItemDelegate"}, {"", "HLListItemHighlight"},
        {"", "HLListSectionDelegate"}, {"", "HLMenu"}, {"", "HLMenuItem"}, {"", "HLModal"}, {"", "HLNotification"},
        {"", "HLNotificationCenter"}, {"", "HLRadio"}, {"", "HLOverview"}, {"", "HLPanel"}, {"", "HLPreloader"},
        {"", "HLProgressBar"}, {"", "HLProgressChart"}, {"", "HLPropertyList"}, {"", "HLSegment"}, {"", "HLSelect"},
        {"", "HLStackView"}, {"", "HLStatusBar"}, {"", "HLSwitch"}, {"", "HLSwitchTheme"}, {"", "HLTab"},
        {"", "HLTabBar"}, {"", "HLTabBarWrapper"}, {"", "HLTable"}, {"", "HLTableColumn"},
        {"", "HLTableFilterContainer"}, {"", "HLTableFilterTextInput"}, {"", "HLTableFooter"},
        {"", "HLTableFooterSelector"}, {"", "HLTableToolBar"}, {"", "HLText"}, {"", "HLTextInput"},
        {"", "HLTButton"}, {"", "HLTDropdown"}, {"", "HLToolbar"}, {"", "HLToolbarLayout"},
        {"", "HLToolbarMoreButton"}, {"", "HLTree"}, {"", "HLWidget"}, {"", "HLWidgetAdapter"},
        {"", "HLWidgetAction"}, {"", "HLTableFilterDropdownMultiple"}, {"", "HLTableFilterDropdown"},
    });
    // These two proxies belong to version 1.0 only; the second set registers table and tree
    // proxies of its own under other names.
    qmlRegisterType<PaginationProxyModel>(uri, 1, 0, "PaginationProxyModel");
    qmlRegisterType<SortFilterProxyModel>(uri, 1, 0, "SortFilterProxyModel");
    // Forms and ready-made widgets, from folders that the second set's tables do not use.
    files({
        {"forms/", "HLForm1"}, {"forms/", "HLForm2"}, {"forms/", "HLForm3"}, {"forms/", "HLForm4"},
        {"forms/", "HLForm5"}, {"widgets/", "HLLogoWidget"}, {"widgets/", "HLProgressChartWidget"},
        {"widgets/", "HLTitledWidget"},
    });
}

}  // namespace

// Called by the QML engine when it loads the plug-in, before initializeEngine(). `uri` is the
// module name from the import and is passed on unchanged, so both sets land in the same module.
void PavonexPlugin::registerTypes(const char *uri) {
    // Theme and fonts are application-wide settings, put in place before any type can be created,
    // so that the first component already finds them.
    chooseIconTheme();
    registerFonts();
    // Declares that version 2.0 of the module exists, independently of the single types registered
    // under it.
    qmlRegisterModule(uri, 2, 0);
    registerSet2(uri);
    registerSet1(uri);
}

// Runs for each engine that imports the module, unlike the registration above; the chooser it uses
// is a single shared object.
void PavonexPlugin::initializeEngine(QQmlEngine *engine, const char *uri) {
    Q_UNUSED(uri);
    // Russian unless the program named its language before loading its view.
    HLLanguageChooser::getInstance()->loadEngineTranslation();
    // Has to follow the load: it evaluates the bindings with translatable strings again, and
    // earlier they would only pick up the old texts.
    engine->retranslate();
}

// Inside this class the bare name registerFonts means this member, so the kit's function is called
// with its namespace.
void PavonexPlugin::registerFonts() const {
    hlcomponents::registerKitFonts();
}
