pragma Singleton
import QtQml 2.15

// The application-wide size: components whose own size is not set follow
// currentSize, and scale every dimension through dimen().
QtObject {
    readonly property real largeCoeff: 1.2
    readonly property real mediumCoeff: 1.0
    readonly property real smallCoeff: 0.9
    readonly property real xsmallCoeff: 0.8
    property int currentSize: SizeTypes.Medium

    // An unknown size type leaves the dimension unscaled.
    function dimen(sizeType, size) {
        switch (sizeType) {
        case SizeTypes.Large: return size * largeCoeff
        case SizeTypes.Medium: return size * mediumCoeff
        case SizeTypes.Small: return size * smallCoeff
        case SizeTypes.XSmall: return size * xsmallCoeff
        }
        return size
    }
}
