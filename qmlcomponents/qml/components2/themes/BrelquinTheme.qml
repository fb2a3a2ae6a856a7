import QtQuick 2.15

// The theme template: every token that a component of the kit reads, with
// the sizes, durations, icon names and font shared by every theme. The colours
// are set by the light and the dark theme.
QtObject {
    // Window
    property color defaultWindowColor
    property color alternatingWindowColor
    property color defaultModalShadowColor
    // HLIcon
    property int defaultIconSize: 16
    property color defaultIconColor
    property color disabledIconColor
    // HLSkeletonItem
    property int skeletonDefaultDuration: 5000
    property color skeletonDefaultFirstColor
    property color skeletonDefaultSecondColor
    // HLText
    property int defaultFontSize: 14
    property int subHeadingFontSize: 16
    property int headingFontSize: 18
    property int smallFontSize: 12
    property string defaultFontName: "Golos"
    property color defaultFontColor
    property color disabledFontColor
    property color inlineLinkRegularDefaultColor
    property color inlineLinkRegularHoverColor
    property color inlineLinkRegularPressedColor
    property color inlineLinkRegularDisabledColor
    property color inlineLinkAccentDefaultColor
    property color inlineLinkAccentHoverColor
    property color inlineLinkAccentPressedColor
    property color inlineLinkAccentDisabledColor
    property color inlineLinkAttentionDefaultColor
    property color inlineLinkAttentionHoverColor
    property color inlineLinkAttentionPressedColor
    property color inlineLinkAttentionDisabledColor
    property color inlineLinkWarningDefaultColor
    property color inlineLinkWarningHoverColor
    property color inlineLinkWarningPressedColor
    property color inlineLinkWarningDisabledColor
    // HLMenu
    property int menuCompactWidth: 48
    property int menuOpenedWidth: 224
    property int menuItemHeight: 48
    property int menuItemTextSeparatorWidth: 24
    property int menuItemSelectIndicatorWidth: 4
    property int menuItemSeparatorHeight: 1
    property int menuFocusBorderWidth: 2
    property int menuScrollBarOpenedWidth: 4
    property int menuScrollBarCompactWidth: 2
    property string menuItemNestedIcon: "menu_right-arrow"
    property string menuItemBackIcon: "menu_left-arrow"
    property color menuItemDefaultBg
    property color menuItemHoveredBg
    property color menuItemPressedBg
    property color menuItemDisabledBg
    property color menuItemSelectIndicatorColor
    property color menuItemCompactSelectColor
    property color menuItemSeparatorColor
    property color menuFocusBorderColor
    property color menuScrollBarColor
    property color menuBorderColor
    // HLButton
    property int btnFocusedBorderWidth: 2
    property int btnFontSize: 14
    property int btnSimpleBorderWidth: 1
    property int btnSimpleBorderPressedWidth: 2
    property int btnSimpleBorderDisabledWidth: 2
    property int btnLinkLineWight: 1
    property color btnAccentFocusedFirst
    property color btnAccentFocusedSecond
    property color btnAccentFocusedThird
    property color btnAccentText
    property color btnAccentDisabledText
    property color btnAccentDefaultBg
    property color btnAccentHoverBg
    property color btnAccentPressedBg
    property color btnAccentDisabledBg
    property color btnRegularFocusedFirst
    property color btnRegularFocusedSecond
    property color btnRegularFocusedThird
    property color btnRegularText
    property color btnRegularDisabledText
    property color btnRegularDefaultBg
    property color btnRegularHoverBg
    property color btnRegularPressedBg
    property color btnRegularDisabledBg
    property color btnInfoFocusedFirst: "#0067D1"
    property color btnInfoFocusedSecond: "#FFFFFF"
    property color btnInfoFocusedThird: "#0067D1"
    property color btnInfoText: "#FFFFFF"
    property color btnInfoDisabledText: "#6F6F6F"
    property color btnInfoDefaultBg: "#0067D1"
    property color btnInfoHoverBg: "#3385DA"
    property color btnInfoPressedBg: "#0052A7"
    property color btnInfoDisabledBg: "#525252"
    property color btnAttentionFocusedFirst: "#F1C21B"
    property color btnAttentionFocusedSecond: "#FFFFFF"
    property color btnAttentionFocusedThird: "#F1C21B"
    property color btnAttentionText: "#FFFFFF"
    property color btnAttentionDisabledText: "#6F6F6F"
    property color btnAttentionDefaultBg: "#F1C21B"
    property color btnAttentionHoverBg: "#F4CE49"
    property color btnAttentionPressedBg: "#C19B16"
    property color btnAttentionDisabledBg: "#525252"
    property color btnWarningFocusedFirst: "#DA1E28"
    property color btnWarningFocusedSecond: "#FFFFFF"
    property color btnWarningFocusedThird: "#DA1E28"
    property color btnWarningText: "#FFFFFF"
    property color btnWarningDisabledText: "#6F6F6F"
    property color btnWarningDefaultBg: "#DA1E28"
    property color btnWarningHoverBg: "#E24B53"
    property color btnWarningPressedBg: "#AF1820"
    property color btnWarningDisabledBg: "#525252"
    property color btnInlineFocusedFirst
    property color btnInlineFocusedSecond
    property color btnInlineFocusedThird
    property color btnInlineText
    property color btnInlineDisabledText
    property color btnInlineDefaultBg
    property color btnInlineHoverBg
    property color btnInlinePressedBg
    property color btnInlineDisabledBg
    property color btnLinkFocusedFirst
    property color btnLinkFocusedSecond
    property color btnLinkFocusedThird
    property color btnLinkText
    property color btnLinkDisabledText
    property color btnLinkDefaultBg
    property color btnLinkHoverBg
    property color btnLinkPressedBg
    property color btnLinkDisabledBg
    property color btnSimpleFocusedFirst
    property color btnSimpleFocusedSecond
    property color btnSimpleFocusedThird
    property color btnSimpleText
    property color btnSimpleDisabledText
    property color btnSimpleDefaultBg
    property color btnSimpleHoverBg
    property color btnSimplePressedBg
    property color btnSimpleDisabledBg
    property color btnSimpleDefaultBorder
    property color btnSimpleHoverBorder
    property color btnSimplePressedBorder
    property color btnSimpleDisabledBorder
    property color btnSimpleAccentFocusedThird
    property color btnSimpleAccentText
    property color btnSimpleAccentDisabledText
    property color btnSimpleAccentDefaultBorder
    property color btnSimpleAccentHoverBorder
    property color btnSimpleAccentPressedBorder
    property color btnSimpleAccentDisabledBorder
    property color btnSimpleInfoFocusedThird
    property color btnSimpleInfoText
    property color btnSimpleInfoDisabledText
    property color btnSimpleInfoDefaultBorder
    property color btnSimpleInfoHoverBorder
    property color btnSimpleInfoPressedBorder
    property color btnSimpleInfoDisabledBorder
    property color btnSimpleAttentionFocusedThird
    property color btnSimpleAttentionText
    property color btnSimpleAttentionDisabledText
    property color btnSimpleAttentionDefaultBorder
    property color btnSimpleAttentionHoverBorder
    property color btnSimpleAttentionPressedBorder
    property color btnSimpleAttentionDisabledBorder
    property color btnSimpleWarningFocusedThird
    property color btnSimpleWarningText
    property color btnSimpleWarningDisabledText
    property color btnSimpleWarningDefaultBorder
    property color btnSimpleWarningHoverBorder
    property color btnSimpleWarningPressedBorder
    property color btnSimpleWarningDisabledBorder
    property color btnLinkAccentText
    property color btnLinkAccentDisabledText
    property color btnLinkRegularText
    property color btnLinkRegularDisabledText
    property color btnLinkAttentionText
    property color btnLinkAttentionDisabledText
    property color btnLinkWarningText
    property color btnLinkWarningDisabledText
    // HLTButton
    property int tBtnFocusedBorderWidth: 2
    property int tBtnCounterBorderWidth: 2
    property int tBtnFontSize: 12
    property int tBtnIconSize: 20
    property int tBtnCounterFontSize: 12
    property int tBtnCounterRadius: 100
    property int tBtnBackgroundRadius: 2
    property color tBtnLinkText: "#0067D1"
    property color tBtnLinkDisabledText: "#C6C6C6"
    property color tBtnDefaultBg
    property color tBtnHoverBg
    property color tBtnPressedBg
    property color tBtnDisabledBg
    property color tBtnCounterText
    property color tBtnCounterBg
    property color tBtnCounterDisabledBg
    property color tBtnCounterBorder
    property color tBtnFocused
    property color tBtnRegularText
    property color tBtnRegularDisabledText
    property color tBtnAccentText
    property color tBtnAccentDisabledText
    property color tBtnInfoText
    property color tBtnInfoDisabledText
    property color tBtnAttentionText
    property color tBtnAttentionDisabledText
    property color tBtnWarningText
    property color tBtnWarningDisabledText
    // HLPanel
    property int panelOpenedWidth: 450
    property int panelMinOpenedWidth: 256
    property int panelHeaderHeight: 48
    property int panelHeaderFontSize: 14
    property int panelResizeAnimationDuration: 500
    property string panelLeftArrowIcon: "menu_left-arrow"
    property int panelBackIconSize: 16
    property string panelResizeLeftArrowIcon: "toolbar_dock-maximize"
    property string panelResizeRightArrowIcon: "toolbar_dock-minimize"
    property int panelResizeIconSize: 24
    property string panelUnpinIcon: "devices_expand-all"
    property string panelPinIcon: "devices_collapse-all"
    property int panelUnpinIconSize: 24
    property string panelCloseIcon: "base-actions_close"
    property int panelCloseIconSize: 24
    property color panelDefaultBg
    property color panelSeparatorColor
    property color panelResizeItemColor
    // HLCheckBox
    property int chBoxFocusBorderWidth: 2
    property int chBoxFocusRadiusWidth: 4
    property int chBoxFontSize: 12
    property int chBoxErrorFontSize: 10
    property int chBoxMessageFontSize: 10
    property int chBoxIndicatorBgBorderWidth: 2
    property int chBoxIndicatorBgSize: 16
    property int chBoxIndicatorBgRadius: 3
    property int chBoxIndicatorTristateSize: 8
    property int chBoxIndicatorIconSize: 12
    property string chBoxIndicatorIconName: "base-actions_agree"
    property color chBoxIndicatorDefaultBg
    property color chBoxIndicatorCheckedBg
    property color chBoxIndicatorDisabledBg
    property color chBoxIndicatorDisabledCheckedBg
    property color chBoxIndicatorBorderDefault
    property color chBoxIndicatorBorderHover
    property color chBoxIndicatorBorderChecked
    property color chBoxIndicatorBorderDisabled
    property color chBoxIndicatorBorderError
    property color chBoxIndicatorIcon
    property color chBoxFocus
    property color chBoxTristateDefaultBg
    property color chBoxTristateDisabledBg
    property color chBoxErrorFont
    property color chBoxMessageFont
    property color chBoxText
    property color chBoxDisabledText
    // HLRadioButton
    property int radBtnFocusBorderWidth: 2
    property int radBtnFontSize: 12
    property int radBtnErrorFontSize: 10
    property int radBtnMessageFontSize: 10
    property int radBtnIndicatorBgBorderWidth: 2
    property int radBtnIndicatorBgSize: 16
    property int radBtnIndicatorSize: 8
    property color radBtnIndicatorDefaultBg
    property color radBtnIndicatorDefault
    property color radBtnIndicatorDisabled
    property color radBtnIndicatorBorderDefault
    property color radBtnIndicatorBorderHover
    property color radBtnIndicatorBorderDisabled
    property color radBtnIndicatorBorderError
    property color radBtnFocus
    property color radBtnErrorFont
    property color radBtnMessageFont
    property color radBtnText
    property color radBtnDisabledText
    // HLTextField
    property int txtFieldHeight: 32
    property int txtFieldTopPadding: 8
    property int txtFieldBottomPadding: 8
    property int txtFieldLeftPadding: 16
    property int txtFieldRightPadding: 8
    property int txtFieldSkeletonTopMargin: 8
    property int txtFieldSkeletonBottomMargin: 8
    property int txtFieldSkeletonLeftMargin: 16
    property int txtFieldSkeletonRightMargin: 16
    property int txtFieldLeftIconSize: 16
    property int txtFieldTextFieldIconSize: 16
    property int txtFieldStateIconSize: 16
    property int txtFieldStateIconContainerWidth: 32
    property int txtFieldClearIconSize: 16
    property int txtFieldClearButtonWidth: 32
    property int txtFieldActionIconWidth: 16
    property int txtFieldActionIconHeight: 16
    property int txtFieldActionButtonWidth: 32
    property int txtFieldFocusBorderWidth: 2
    property int txtFieldFontSize: 12
    property int txtFieldErrorFontSize: 10
    property int txtFieldMessageFontSize: 10
    property int txtFieldCompactIconWidth: 16
    property int txtFieldCompactIconHeight: 16
    property int txtFieldCompactButtonWidth: 32
    property int txtFieldExtendIconSize: 16
    property string txtFieldStateIconErrorName: "status_error_alt"
    property string txtFieldStateIconValidName: "status_chevron"
    property string txtFieldIncreaseExtendIconName: "textinput_counterextended_inc"
    property string txtFieldDecreaseExtendIconName: "textinput_counterextended_dec"
    property string txtFieldIncreaseCompactIconName: "base-actions_sort_up"
    property string txtFieldDecreaseCompactIconName: "base-actions_sort_down"
    property string txtFieldActionIconName: "textinput_action"
    property string txtFieldClearIconName: "textinput_clear"
    property color txtFieldSkeletonBgColor
    property color txtFieldFont
    property color txtFieldActiveFont
    property color txtFieldSelectedFont
    property color txtFieldDisabledFont
    property color txtFieldPlaceholderFont
    property color txtFieldPlaceholderDisabledFont
    property color txtFieldSelectionColor
    property color txtFieldErrorFont
    property color txtFieldMessageFont
    property color txtFieldStateIconError
    property color txtFieldStateIconValid
    property color txtFieldButtonDefault
    property color txtFieldButtonPressed
    property color txtFieldButtonActiveDefault
    property color txtFieldButtonActivePressed
    property color txtFieldBgDefaultColor
    property color txtFieldBgActiveColor
    property color txtFieldBgUnderlineColor
    property color txtFieldBorderDefaultColor
    property color txtFieldBorderActiveColor
    property color txtFieldBorderHoverColor
    property color txtFieldBorderErrorColor
    // HLBadge
    property int badgeFontSize: 12
    property int badgeButtonSize: 14
    property int badgeButtonIconSize: 10
    property int badgeTopPadding: 3
    property int badgeBottomPadding: 3
    property int badgeLeftPadding: 8
    property int badgeRightPadding: 8
    property int badgeRightPaddingInteractive: 3
    property real badgeButtonBgOpacity: 0.2
    property string badgeButtonIconName: "base-actions_close"
    property color badgeFont
    property color badgeButtonBgDefault
    property color badgeButtonBgHovered
    property color badgeButtonBgPressed
    property color badgeBgDisabled
    property color badgeBgRegular
    property color badgeBgAccent
    property color badgeBgInfo
    property color badgeBgInfoDebug
    property color badgeBgAttention
    property color badgeBgAttentionRemark
    property color badgeBgWarning
    property color badgeBgWarningAlert
    property color badgeBgWarningError
    // HLComboBox
    property int cmbBoxWidth: 250
    property int cmbBoxHeight: 32
    property int cmbBoxFontSize: 12
    property int cmbBoxErrorFontSize: 10
    property int cmbBoxMessageFontSize: 10
    property int cmbBoxTopPadding: 9
    property int cmbBoxBottomPadding: 9
    property int cmbBoxLeftPadding: 16
    property int cmbBoxRightPadding: 8
    property int cmbBoxSkeletonTopMargin: 8
    property int cmbBoxSkeletonBottomMargin: 8
    property int cmbBoxSkeletonLeftMargin: 16
    property int cmbBoxSkeletonRightMargin: 16
    property int cmbBoxClearIconSize: 16
    property int cmbBoxClearButtonWidth: 16
    property string cmbBoxClearIconName: "textinput_clear"
    property int cmbBoxIndicatorIconSize: 16
    property int cmbBoxIndicatorButtonWidth: 16
    property string cmbBoxIndicatorUpIconName: "textinput_arrow-up"
    property string cmbBoxIndicatorDownIconName: "textinput_arrow-down"
    property int cmbBoxItemSelectWidth: 4
    property int cmbBoxBgUnderlineHeight: 1
    property int cmbBoxFocusBorderWidth: 2
    property int cmbBoxHoverBorderWidth: 1
    property color cmbBoxFont
    property color cmbBoxFontDisabled
    property color cmbBoxFontSelected
    property color cmbBoxFontSelection
    property color cmbBoxPlaceholderFont
    property color cmbBoxClearButtonDefault
    property color cmbBoxClearButtonPressed
    property color cmbBoxIndicatorButtonDefault
    property color cmbBoxIndicatorButtonPressed
    property color cmbBoxItemBgDefault
    property color cmbBoxItemBgHovered
    property color cmbBoxItemBgPressed
    property color cmbBoxBorderHover
    property color cmbBoxBorderError
    property color cmbBoxSelection
    property color cmbBoxBgDefault
    property color cmbBoxBgDown
    property color cmbBoxItemSelect
    property color cmbBoxBgUnderline
    property color cmbBoxErrorFont
    property color cmbBoxMessageFont
    property color cmbBoxSkeletonColor
    property color cmbBoxPopupBorderColor
    property color cmbBoxPopupBgColor
    // HLAlert
    property int alertWidth: 320
    property int alertFontSize: 12
    property int alertIconSize: 16
    property int alertLeftAccentWidth: 4
    property int alertButtonSize: 24
    property int alertButtonIconSize: 16
    property real alertButtonBgOpacity: 0.2
    property string alertButtonIconName: "base-actions_close"
    property string alertAccentIconName: "base-actions_agree"
    property string alertInfoIconName: "status_information_alt"
    property string alertAttentionIconName: "status_attention"
    property string alertWarningIconName: "status_alert"
    property color alertButtonBgDefault
    property color alertButtonBgHovered
    property color alertButtonBgPressed
    property color alertFontColor
    property color alertAccentBgColor
    property color alertAccentColor
    property color alertInfoBgColor
    property color alertInfoColor
    property color alertAttentionBgColor
    property color alertAttentionColor
    property color alertWarningBgColor
    property color alertWarningColor
    // HLTableView
    property int tableWidth: 480
    property int tableHeight: 320
    property int tableHeaderHeight: 32
    property int tableRowHeight: 32
    property int tableSelectionColumnWidth: 50
    property int tableFontSize: 12
    property int tableHeaderSeparatorWidth: 2
    property int tableSelectionBorderWidth: 4
    property int tableFocusBorderWidth: 2
    property string tableSortAscendingIconSource: "qrc:/components2/icons/column_sort_ascending_order.svg"
    property string tableSortDescendingIconSource: "qrc:/components2/icons/column_sort_descending_order.svg"
    property color tableFontColor
    property color tableSelectedFontColor
    property color tableDisabledFontColor
    property color tableDisabledHeaderFontColor
    property color tableRowBgColor
    property color tableRowBgAlternatingColor
    property color tableRowBgAccentColor
    property color tableRowBgInfoColor
    property color tableRowBgAttentionColor
    property color tableRowBgWarningColor
    property color tableRowSelectColor
    property color tableRowSelectAccentColor
    property color tableHeaderBgColor
    property color tableHeaderSeparatorColor
    property color tableFocusColor
    // HLTableViewPagination
    property int tablePagHeight: 32
    property int tablePagWidth: 478
    property string tablePagPrevIcon: "table_table_left"
    property string tablePagNextIcon: "table_table_right"
    property string tablePagFirstIcon: "table_table_start"
    property string tablePagLastIcon: "table_table_end"
    property color tablePagBgColor
    property color tablePagDefaultColor
    property color tablePagHoveredColor
    property color tablePagPressedColor
    property color tablePagSelectColor
    property color tablePagTextColor
    property color tablePagTextSelectColor
    // HLTableViewSection
    property int tableSectionHeight: 32
    property string tableSectionIndicatorIcon: "base_textfield_arrow-down"
    property color tableSectionTextColor
    property color tableSectionBgColor
    property color tableSectionSeparatorColor
    // HLPopup
    property int popupWidth: 470
    property int popupHeaderHeight: 40
    property int popupContentHeight: 80
    property int popupFooterHeight: 64
    property int popupLeftPadding: 16
    property int popupRightPadding: 16
    property int popupTopPadding: 22
    property int popupBottomPadding: 14
    property int popupSpacingHeaderContent: 14
    property color popupBgColor
    property color popupShadowColor
    // HLAbout
    property int aboutWidth: 600
    property int aboutHeight: 380
    property int aboutCloseBtnSize: 24
    property int aboutCloseBtnIconSize: 16
    property int aboutProductNameFontSize: 32
    property string aboutCloseBtnIconName: "base-actions_close"
    property color aboutLogoColorOverlay
    // HLToolBar
    property int toolbarHeight: 48
    property int toolbarBorderWidth: 1
    property color toolbarBgColor
    property color toolbarBorderColor
    // HLToolSeparator
    property int toolSeparatorLength: 30
    property int toolSeparatorSize: 1
    property int toolSeparatorVerticalPadding: 2
    property int toolSeparatorSidePadding: 6
    property color toolSeparatorColor
    // HLPreloader
    property int preloaderSize: 48
    property int preloaderDuration: 1500
    property string preloaderImageSource: "qrc:/components2/images/preloader_image.svg"
    // HLTabButton
    property int tabBtnFontSize: 14
    property int tabBtnIconSize: 16
    property int tabBtnAdditionalButtonIconSize: 12
    property int tabBtnAdditionalButtonSize: 16
    property int tabBtnFocusedBorderWidth: 2
    property int tabBtnCheckedHeight: 2
    property string tabBtnCloseButtonIcon: "base-actions_close"
    property string tabBtnAdditionalButtonIcon: "base_expand"
    property color tabBtnText
    property color tabBtnDisabledText
    property color tabBtnDefaultBg
    property color tabBtnCheckedBg
    property color tabBtnPressedBg
    property color tabBtnFocused
    property color tabBtnCheckedAccent
    // HLTabBar
    property int tabBarHeight: 40
    property int tabBarSpacing: 2
    property int tabBarShadowWidth: 6
    property string tabBarAdditionalButtonIcon: "base_settings"
    property string tabBarDecrementButtonIcon: "tabs_long-arrow-left"
    property string tabBarIncrementButtonIcon: "tabs_long-arrow-right"
    property color tabBarBgDefault
    property color tabBarButtonBgDefault
    property color tabBarButtonBgPressed
    property color tabBarShadowFirstColor
    property color tabBarShadowSecondColor
    // HLSegmentTitle
    property int sgmFontSize: 14
    property int sgmFocusBorderWidth: 2
    property int sgmHeaderTypeSize: 48
    property int sgmFrameTypeSize: 40
    property color sgmBgColor
    property color sgmAccentDefaultColor
    property color sgmAccentHoverColor
    property color sgmAccentCheckedColor
    property color sgmAccentDisabledColor
    property color sgmFocusColor
    // HLSegmentButton
    property int sgmBtnFontSize: 14
    property int sgmBtnFocusBorderWidth: 2
    property int sgmBtnHeight: 40
    property color sgmBtnDefaultColor: "#F0F0F0"
    property color sgmBtnHoverColor: "#E0E0E0"
    property color sgmBtnCheckedColor: "#02AB3C"
    property color sgmBtnFocusColor: "#02AB3C"
    property color sgmBtnDefaultTextColor: "#000000"
    property color sgmBtnCheckedTextColor: "#FFFFFF"
    // HLSegmentBar
    property int sgmBarSpacing: 2
    property color sgmBarBgColor
    // HLBreadcrumb
    property int brcrumbHeight: 20
    property int brcrumbHoverHeight: 1
    property int brcrumbFocusHeight: 3
    property int brcrumbSeparatorSpacing: 8
    property string brcrumbSeparatorText: "/"
    property color brcrumbDefaultFontColor
    property color brcrumbCheckedFontColor
    property color brcrumbDisabledFontColor
    property color brcrumbSeparatorFontColor
    // HLBreadcrumbBar
    property int brcrumbBarWidth: 248
    property int brcrumbBarSpacing: 7
    property int brcrumbBarPopupSpacing: 12
    property int brcrumbBarPopupMargin: 10
    property int brcrumbBarPopupBgRadius: 4
    property color brcrumbBarBgColor
    property color brcrumbBarPopupBgColor
    // HLSwitch
    property int switchSpacing: 8
    property int switchTextPadding: 8
    property int switchErrorMessageSpacing: 2
    property int switchErrorFontSize: 10
    property int switchFocusBorderWidth: 2
    property int switchIndicatorBgSmallWidth: 32
    property int switchIndicatorBgMediumWidth: 40
    property int switchIndicatorBgLargeWidth: 44
    property int switchIndicatorBgSmallHeight: 16
    property int switchIndicatorBgMediumHeight: 20
    property int switchIndicatorBgLargeHeight: 22
    property int switchIndicatorSmallSize: 12
    property int switchIndicatorMediumSize: 16
    property int switchIndicatorLargeSize: 18
    property color switchFocusDefaultColor
    property color switchFocusSecondColor
    property color switchFocusCheckedSecondColor
    property color switchFocusErrorColor
    property color switchIndicatorBgDefaultColor
    property color switchIndicatorBgCheckedColor
    property color switchIndicatorBgErrorColor
    property color switchIndicatorBgDisabledColor
    property color switchIndicatorBgSkeletonColor
    property color switchIndicatorDefaultColor
    property color switchIndicatorCheckedColor
    property color switchErrorFontColor
    // HLThemeSwitch
    property int themeSwitchSpacing: 8
    property int themeSwitchTextPadding: 8
    property int themeSwitchErrorMessageSpacing: 2
    property int themeSwitchErrorFontSize: 10
    property int themeSwitchFocusBorderWidth: 2
    property int themeSwitchIndicatorBgWidth: 64
    property int themeSwitchIndicatorBgHeight: 32
    property int themeSwitchIndicatorSize: 28
    property color themeSwitchFocusDefaultColor
    // HLProgressBar
    property int prgBarDefaultHeight: 20
    property int prgBarSmallHeight: 6
    property int prgBarRadius: 2
    property color prgBarBgDefaultColor
    property color prgBarProgressColor
    property color prgBarTextColor
    // HLContextMenu
    property int contMenuWidth: 200
    property int contMenuItemHeight: 32
    property color contMenuBgColor: "#FFFFFF"
    property color contMenuBgBorderColor: "#8D8D8D"
    property color contMenuBgShadowColor: "#AA8D8D8D"
    // HLContextMenuItem
    property int contMenuItemCheckedIconSize: 14
    property string contMenuItemNestedIcon: "menu_right-arrow"
    property string contMenuItemCheckedIconName: "base-actions_agree"
    property color contMenuItemCheckedIconColor
    property color contMenuItemBgDefaultColor
    property color contMenuItemBgHoverColor
    property color contMenuItemBgPressedColor
    property color contMenuItemBgSelectedColor
    property color contMenuItemTextDefaultColor
    property color contMenuItemTextSelectedColor
    property color contMenuItemTextDisabledColor
    // HLDropDown
    property int dropDownIndicatorIconSize: 16
    property string dropDownIndicatorIconDown: "textinput_arrow-down"
    property string dropDownIndicatorIconUp: "textinput_arrow-up"
    // HLTDropDown
    property int tDropDownIndicatorIconSize: 16
    property string tDropDownIndicatorIconDown: "textinput_arrow-down"
    property string tDropDownIndicatorIconUp: "textinput_arrow-up"
    // HLSlider
    property int sliderBgHeight: 4
    property int sliderIndicatorSize: 16
    property int sliderFixedPointSize: 8
    property int sliderFocusBorder: 2
    property int sliderToolTipRadius: 2
    property int sliderFixedPointTextMargin: 6
    property color sliderBgDefaultColor
    property color sliderBgDisabledColor
    property color sliderProgressDefaultColor
    property color sliderProgressActiveColor
    property color sliderProgressDisabledColor
    property color sliderToolTipTextColor
    property color sliderToolTipBgColor
    property color sliderFocusColor
    property color sliderFocusSecondColor
    // HLProgressIndicatorItem
    property int prgIndIndicatorIconSize: 12
    property string prgIndIndicatorDoneIcon: "base-actions_agree"
    property string prgIndIndicatorErrorIcon: "base-actions_decline"
    property color prgIndBgColor
    property color prgIndAccentDefaultColor
    property color prgIndAccentHoverColor
    property color prgIndAccentCheckedColor
    property color prgIndIconDoneColor
    property color prgIndIconCurrentColor
    property color prgIndIconErrorColor
    property color prgIndIconNextColor
    // HLProgressIndicatorBar
    property int prgBarSpacing: 2
    property int prgBarShadowWidth: 6
    property color prgBarBgColor
    property color prgBarShadowFirstColor
    property color prgBarShadowSecondColor
    // HLListViewDelegate
    property int listDelCurrentWidth: 4
    property color listDelBgDefaultColor
    property color listDelBgHoverColor
    property color listDelBgPressedColor
    property color listDelBgCurrentColor
    property color listDelAccentColor
    // HLListViewTextDelegate
    property int listTextAdditionalTextSize: 10
    property color listTextDelTextDefaultColor
    property color listTextDelTextCurrentColor
    property color listTextDelTextDisabledColor
    // HLTreeView
    property int treeWidth: 480
    property int treeHeight: 320
    property int treeHeaderHeight: 32
    property int treeRowHeight: 32
    property int treeFontSize: 12
    property int treeHeaderSeparatorWidth: 2
    property int treeSelectionBorderWidth: 4
    property int treeFocusBorderWidth: 2
    property int treeBranchIconContainerSize: 16
    property int treeBranchIconSize: 16
    property string treeBranchOpenIcon: "table_tree_open"
    property string treeBranchCloseIcon: "table_tree_close"
    property color treeFontColor
    property color treeSelectedFontColor
    property color treeDisabledFontColor
    property color treeDisabledHeaderFontColor
    property color treeRowBgColor
    property color treeRowBgAlternatingColor
    property color treeRowBgAccentColor
    property color treeRowBgInfoColor
    property color treeRowBgAttentionColor
    property color treeRowBgWarningColor
    property color treeRowSelectColor
    property color treeRowSelectAccentColor
    property color treeHeaderBgColor
    property color treeHeaderSeparatorColor
    property color treeFocusColor
    // HLCalendar
    property int calendarWidth: 280
    property int calendarHeight: 320
    property int calendarMonthPopupWidth: 250
    property int calendarMonthPopupHeight: 163
    property int calendarMonthDelegateWidth: 72
    property int calendarMonthDelegateHeight: 32
    property int calendarYearPopupWidth: 250
    property int calendarYearPopupHeight: 197
    property int calendarYearDelegateWidth: 72
    property int calendarYearDelegateHeight: 32
    property int calendarNavBarHeight: 40
    property int calendarDayBarHeight: 40
    property int calendarWeekSeparatorHeight: 1
    property string calendarPrevYearRangeButtonIcon: "base_textfield_arrow-up"
    property string calendarNextYearRangeButtonIcon: "base_textfield_arrow-down"
    property string calendarPrevMonthButtonIcon: "base-actions_back"
    property string calendarNextMonthButtonIcon: "base-actions_forward"
    property color calendarDateDefaultBgColor
    property color calendarDateRangeBgColor
    property color calendarDateSelectBgColor
    property color calendarDateDefaultTextColor
    property color calendarDateSelectTextColor
    property color calendarDateNotVisibleTextColor
    property color calendarDateTodayTextColor
    property color calendarMonthYearPopupBg
    property color calendarMonthYearPopupBorderColor
    property color calendarWeekSeparatorColor
    property color calendarBorderColor
    property color calendarFocusColor
    property color calendarSecondFocusColor
    // HLCalendarPopup
    property string calendarPopupCurrentDateButtonIcon: "base-actions_update-alt"
    property string calendarPopupCloseButtonIcon: "base-actions_close"
    property color calendarPopupRangeListGradientColor
    property color calendarPopupBgColor
    property color calendarPopupBgBorderColor
    property color calendarPopupRangeListViewBgColor
}
