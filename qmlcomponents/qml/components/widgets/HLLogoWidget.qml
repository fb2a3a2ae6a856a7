import QtQuick 2.15

// Stub of the older component set: registered, its content left open.
Item {}
