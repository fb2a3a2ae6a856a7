import QtQml 2.15

// Placeholder of the component: its type name, base and file are final.
QtObject {}
