import QtQml 2.15

QtObject {
    enum SizeTypes {
        Large = 0,
        Medium = 1,
        Small = 2,
        XSmall = 3
    }
}
