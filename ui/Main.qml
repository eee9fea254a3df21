import QtQuick
import QtQuick.Window
import Sketchmind.Ui

// The one window. Its size and place come from WindowPlacement when the application shows
// it; below the minimum some control of the screen would no longer be reachable.
Window {
    id: window
    objectName: "mainWindow"
    // The application's main screen, made before the window.
    required property MainScreen screen
    minimumWidth: 400
    minimumHeight: 480
    visible: false
    title: Application.displayName
    color: Theme.screenGrey

    WindowPlacement {
        id: placement
        objectName: "windowPlacement"
        window: window
    }

    ContentView {
        anchors.fill: parent
        screen: window.screen
    }

    // Application-wide, so that they also work while the controls sheet holds the keyboard.
    Shortcut {
        sequences: ["Ctrl+Q"]
        context: Qt.ApplicationShortcut
        // The same road as the window's close button: the window closes, the application
        // quits when its last window has closed, and everything shuts down in order.
        onActivated: window.close()
    }
    Shortcut {
        sequences: ["F11"]
        context: Qt.ApplicationShortcut
        onActivated: placement.toggleFullScreen()
    }
}
