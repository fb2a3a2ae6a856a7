/*
 * Turns sets of fixed numbers into names that QML can read, since Q_ENUM enters each enumeration
 * in its class's meta-object. Where the values run 0, 1, 2, 3 they are alternatives and one is
 * chosen; where they run 0, 1, 2, 4 each non-zero value is a bit of its own, so several can be
 * joined with `|`. The same word may stand for different numbers in different classes, so a value
 * has to be compared with the enumeration it was taken from.
 */
#pragma once

#include <QObject>

// The enumerations that QML reads from the kit, each as a type of its own with
// one enumeration `Type` (read as HLButtonType.Accent). They have no
// instances: QML may not declare one.

namespace hlcomponents {

class HLButtonType : public QObject {
    Q_OBJECT
public:
    enum Type { Accent = 0, Regular = 1, Info = 2, Attention = 3, Warning = 4, Inline = 5, InlineAccent = 6, Simple = 7, SimpleAccent = 8, SimpleInfo = 9, SimpleAttention = 10, SimpleWarning = 11, Link = 12, LinkRegular = 13, LinkAccent = 14, LinkAttention = 15, LinkWarning = 16 };
    Q_ENUM(Type)
};

class HLButtonContentType : public QObject {
    Q_OBJECT
public:
    // TextOnly and IconOnly are 0 and 1 here but 1 and 0 in HLTButtonContentType, so a bare number
    // carried from one to the other swaps text for icon.
    enum Type { TextOnly = 0, IconOnly = 1, IconLeft = 2, IconRight = 3 };
    Q_ENUM(Type)
};

class HLTButtonType : public QObject {
    Q_OBJECT
public:
    // Values 0 to 4 agree with HLButtonType, but 5 is Link here and Inline there, where Link is
    // 12.
    enum Type { Accent = 0, Regular = 1, Info = 2, Attention = 3, Warning = 4, Link = 5 };
    Q_ENUM(Type)
};

class HLTButtonContentType : public QObject {
    Q_OBJECT
public:
    enum Type { IconOnly = 0, TextOnly = 1, IconText = 2, IconTextCounted = 3 };
    Q_ENUM(Type)
};

class HLTextType : public QObject {
    Q_OBJECT
public:
    enum Type { Default = 0, SubHeading = 1, Heading = 2, Small = 3 };
    Q_ENUM(Type)
};

class HLMenuType : public QObject {
    Q_OBJECT
public:
    enum Type { Default = 0, Compact = 1 };
    Q_ENUM(Type)
};

class HLMenuEdge : public QObject {
    Q_OBJECT
public:
    enum Type { LeftEdge = 0, RightEdge = 1 };
    Q_ENUM(Type)
};

class HLLinkType : public QObject {
    Q_OBJECT
public:
    enum Type { Default = 0, Regular = 1, Accent = 2, Attention = 3, Warning = 4 };
    Q_ENUM(Type)
};

class HLPanelHeaderContent : public QObject {
    Q_OBJECT
public:
    // Bits to be joined: CloseButton | HeaderTitle is 1 + 4 = 5, and `value & CloseButton` finds
    // the button in it. A further part would need the next free bit, 32.
    enum Type { NoHeader = 0, CloseButton = 1, ResizeButton = 2, HeaderTitle = 4, UnpinButton = 8, BackButton = 16 };
    Q_ENUM(Type)
};

class HLTextFieldContent : public QObject {
    Q_OBJECT
public:
    // Bits again, as in LeftIcon | ClearButton = 1 + 4 = 5. NoAdditional is 0, so `&` cannot find
    // it; test it by equality.
    enum Type { NoAdditional = 0, LeftIcon = 1, TextFieldIcon = 2, ClearButton = 4, ActionButton = 8, CounterButton = 16 };
    Q_ENUM(Type)
};

class HLTextFieldCounterType : public QObject {
    Q_OBJECT
public:
    enum Type { Compact = 0, Extend = 1 };
    Q_ENUM(Type)
};

class HLBadgeType : public QObject {
    Q_OBJECT
public:
    // InfoDebug takes 3, so the later numbers part from HLTableItemType: Attention is 4 here and 3
    // there.
    enum Type { Regular = 0, Accent = 1, Info = 2, InfoDebug = 3, Attention = 4, AttentionRemark = 5, Warning = 6, WarningAlert = 7, WarningError = 8 };
    Q_ENUM(Type)
};

class HLAlertType : public QObject {
    Q_OBJECT
public:
    // There is no Regular member, which puts Info, Attention and Warning one lower than in
    // HLTableItemType.
    enum Type { Accent = 0, Info = 1, Attention = 2, Warning = 3 };
    Q_ENUM(Type)
};

class HLTableHeaderType : public QObject {
    Q_OBJECT
public:
    enum Type { Title = 0, CheckBox = 1, Custom = 2 };
    Q_ENUM(Type)
};

class HLTableHeaderSearchType : public QObject {
    Q_OBJECT
public:
    enum Type { Disable = 0, ComboBox = 1, TextField = 2 };
    Q_ENUM(Type)
};

class HLTableItemType : public QObject {
    Q_OBJECT
public:
    enum Type { Regular = 0, Accent = 1, Info = 2, Attention = 3, Warning = 4 };
    Q_ENUM(Type)
};

class HLPopupFooterType : public QObject {
    Q_OBJECT
public:
    enum Type { Disabled = 0, OneButton = 1, TwoButton = 2, Custom = 3 };
    Q_ENUM(Type)
};

class HLPopupHeaderType : public QObject {
    Q_OBJECT
public:
    enum Type { Disabled = 0, Text = 1, Custom = 2 };
    Q_ENUM(Type)
};

class HLPopupContentType : public QObject {
    Q_OBJECT
public:
    // Text is 0 here but 1 in HLPopupHeaderType, where 0 is Disabled.
    enum Type { Text = 0, Custom = 1 };
    Q_ENUM(Type)
};

class HLTabButtonAdditionalButtons : public QObject {
    Q_OBJECT
public:
    enum Type { NoAdditionalButton = 0, CloseButton = 1, FirstAdditionalButton = 2, SecondAdditionalButton = 4 };
    Q_ENUM(Type)
};

class HLTabButtonContentType : public QObject {
    Q_OBJECT
public:
    enum Type { IconOnly = 0, TextOnly = 1, IconText = 2 };
    Q_ENUM(Type)
};

class HLTabBarContentType : public QObject {
    Q_OBJECT
public:
    // Bits 2 and 4 carry the same names as in HLTabButtonAdditionalButtons, but bit 1 is
    // NavigationButtons here and CloseButton there.
    enum Type { NoAdditionalContent = 0, NavigationButtons = 1, FirstAdditionalButton = 2, SecondAdditionalButton = 4, ThirdAdditionalButton = 8 };
    Q_ENUM(Type)
};

class HLSegmentType : public QObject {
    Q_OBJECT
public:
    enum Type { Header = 0, Frame = 1 };
    Q_ENUM(Type)
};

class HLSwitchType : public QObject {
    Q_OBJECT
public:
    enum Type { Small = 0, Medium = 1, Large = 2 };
    Q_ENUM(Type)
};

class HLThemeSwitchType : public QObject {
    Q_OBJECT
public:
    enum Type { Custom = 0, LightDarkSwitch = 1 };
    Q_ENUM(Type)
};

class HLProgressBarType : public QObject {
    Q_OBJECT
public:
    enum Type { Default = 0, Percent = 1, Small = 2 };
    Q_ENUM(Type)
};

class HLTableViewPaginationType : public QObject {
    Q_OBJECT
public:
    enum Type { Default = 0, Simple = 1, External = 2 };
    Q_ENUM(Type)
};

class HLSliderType : public QObject {
    Q_OBJECT
public:
    enum Type { Default = 0, FixedValuePoints = 1, FixedValuePointsAndText = 2 };
    Q_ENUM(Type)
};

class HLProgressIndicatorItemState : public QObject {
    Q_OBJECT
public:
    // The numbers are labels, not positions: Error lies between Current and Next, so compare
    // states by equality and not with `<`.
    enum Type { Done = 0, Current = 1, Error = 2, Next = 3 };
    Q_ENUM(Type)
};

class HLListViewDelegateContentType : public QObject {
    Q_OBJECT
public:
    // Bits to be joined: FirstActionButton | ThirdActionButton is 4 + 16 = 20.
    enum Type { NoAdditionalContent = 0, Icon = 1, AdditionalText = 2, FirstActionButton = 4, SecondActionButton = 8, ThirdActionButton = 16 };
    Q_ENUM(Type)
};

class HLTableViewHeaderSeparatorType : public QObject {
    Q_OBJECT
public:
    enum Type { AlwaysShow = 0, HoverShow = 1, NeverShow = 2 };
    Q_ENUM(Type)
};

class HLCalendarSelectionType : public QObject {
    Q_OBJECT
public:
    enum Type { NoSelection = 0, SingleSelection = 1, RangeSelection = 2 };
    Q_ENUM(Type)
};

class HLCalendarRangeType : public QObject {
    Q_OBJECT
public:
    // A new HLCalendarRangeItem starts as PredefineRange, while HLCalendarRangeModel::getItemType
    // answers ArbitraryRange for a row that has no item.
    enum Type { PredefineRange = 0, ArbitraryRange = 1 };
    Q_ENUM(Type)
};

class HLCalendarPopupType : public QObject {
    Q_OBJECT
public:
    enum Type { CurrentDayLeftSide = 0, CurrentDayRightSide = 1, SingleCalendar = 2 };
    Q_ENUM(Type)
};

class HLCalendarPopupContentType : public QObject {
    Q_OBJECT
public:
    // Bits to be joined: TimeTextFields | DateTextFields is 2 + 4 = 6, and PredefineRangeColumn
    // makes it 7.
    enum Type { NoAdditionalContent = 0, PredefineRangeColumn = 1, TimeTextFields = 2, DateTextFields = 4 };
    Q_ENUM(Type)
};

}  // namespace hlcomponents
