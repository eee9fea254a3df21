pragma Singleton
import QtQuick
import Sketchmind.Ui

// Colours and measures of the screen.
QtObject {
    readonly property color screenGrey: Qt.rgba(214 / 255, 214 / 255, 214 / 255, 1)
    readonly property color accent: Qt.rgba(223 / 255, 1, 50 / 255, 1)
    // The platform's standard grey.
    readonly property color grey: Qt.rgba(142 / 255, 142 / 255, 147 / 255, 1)
    // The ring around the control with the keyboard focus.
    readonly property color focusRing: Qt.rgba(10 / 255, 96 / 255, 1, 1)
    readonly property color red: Qt.rgba(1, 59 / 255, 48 / 255, 1)
    // The desktop's light or dark colours (themecolors.h); the light ones are the screen's own.
    readonly property bool dark: SystemTheme.dark
    readonly property color screen: SystemTheme.screen
    readonly property color surface: SystemTheme.surface
    readonly property color text: SystemTheme.text
    readonly property color secondaryText: SystemTheme.secondaryText
    readonly property color link: SystemTheme.link
    readonly property color strip: SystemTheme.strip
    readonly property color captionBand: SystemTheme.captionBand
    readonly property color captionText: SystemTheme.captionText

    // The one standard spacing used wherever a stack or inset has no number of its own.
    readonly property real spacing: 12
    readonly property real cornerRadius: 20
}
