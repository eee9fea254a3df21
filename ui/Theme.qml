pragma Singleton
import QtQuick

// Colours and measures of the screen.
QtObject {
    readonly property color screenGrey: Qt.rgba(214 / 255, 214 / 255, 214 / 255, 1)
    readonly property color accent: Qt.rgba(223 / 255, 1, 50 / 255, 1)
    // The platform's standard grey.
    readonly property color grey: Qt.rgba(142 / 255, 142 / 255, 147 / 255, 1)
    readonly property color red: Qt.rgba(1, 59 / 255, 48 / 255, 1)
    // The one standard spacing used wherever a stack or inset has no number of its own.
    readonly property real spacing: 12
    readonly property real cornerRadius: 20
}
