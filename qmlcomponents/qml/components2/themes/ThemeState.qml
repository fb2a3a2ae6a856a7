pragma Singleton
import QtQml 2.15

// The theme every component of the kit follows: assigning currentTheme
// switches the whole application through the components' bindings.
QtObject {
    readonly property BrelquinTheme lightBrelquinTheme: LightBrelquinTheme {}
    readonly property BrelquinTheme darkBrelquinTheme: DarkBrelquinTheme {}
    property BrelquinTheme currentTheme: lightBrelquinTheme
}
