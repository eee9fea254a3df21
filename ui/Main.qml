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
    // What makes the pictures, chosen in the Preferences window.
    required property Preferences preferences
    minimumWidth: 400
    minimumHeight: 480
    visible: false
    title: Application.displayName
    color: Theme.screen

    WindowPlacement {
        id: placement
        objectName: "windowPlacement"
        window: window
    }

    ContentView {
        anchors.fill: parent
        screen: window.screen
        onPreferencesRequested: window.openPreferences()
    }

    PreferencesWindow {
        id: preferencesWindow
        preferences: window.preferences
        transientParent: window
    }

    function openPreferences() {
        // Over the middle of this window, as a dialog opens; where the user moved it stays.
        if (!preferencesWindow.visible) {
            preferencesWindow.x =
                    Math.max(0, window.x + (window.width - preferencesWindow.width) / 2)
            preferencesWindow.y =
                    Math.max(0, window.y + (window.height - preferencesWindow.height) / 2)
        }
        preferencesWindow.show()
        preferencesWindow.raise()
        preferencesWindow.requestActivate()
    }

    // Application-wide, so that they also work while the controls sheet holds the keyboard.
    Shortcut {
        sequences: Shortcuts.sequences("quit")
        context: Qt.ApplicationShortcut
        // The same road as the window's close button: the window closes, the application
        // quits when its last window has closed, and everything shuts down in order.
        onActivated: window.close()
    }
    Shortcut {
        sequences: Shortcuts.sequences("preferences")
        context: Qt.ApplicationShortcut
        onActivated: window.openPreferences()
    }
    Shortcut {
        sequences: Shortcuts.sequences("fullScreen")
        context: Qt.ApplicationShortcut
        onActivated: placement.toggleFullScreen()
    }
}
