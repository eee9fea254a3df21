pragma Singleton
import QtQuick

// Colours and measures of the screen.
QtObject {
    readonly property color screenGrey: Qt.rgba(214 / 255, 214 / 255, 214 / 255, 1)
    readonly property color accent: Qt.rgba(223 / 255, 1, 50 / 255, 1)
    // The platform's standard grey.
    readonly property color grey: Qt.rgba(142 / 255, 142 / 255, 147 / 255, 1)
    // The ring around the control with the keyboard focus.
    readonly property color focusRing: Qt.rgba(10 / 255, 96 / 255, 1, 1)
    readonly property color red: Qt.rgba(1, 59 / 255, 48 / 255, 1)
    // The desktop's colours, light or dark, for text and surfaces that follow it.
    readonly property SystemPalette system: SystemPalette {}
    readonly property color text: system.windowText
    readonly property color surface: system.window

    // The one standard spacing used wherever a stack or inset has no number of its own.
    readonly property real spacing: 12
    readonly property real cornerRadius: 20
}
