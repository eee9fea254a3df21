import QtQuick
import QtQuick.Controls
import Sketchmind.State
import Sketchmind.Ui
import Sketchmind.Drawing
import Sketchmind.Onboarding

// The one screen: the result square and the canvas, stacked when the area is at most as
// wide as it is tall, side by side otherwise; the controls button; the controls sheet and
// the onboarding cover, both shown purely from the application state's flags.
Item {
    id: root
    objectName: "contentView"

    // The screen's state objects: the live session, then the drawing document.
    MainScreen {
        id: mainScreen
        objectName: "mainScreen"
        sheetOpen: AppStateManager.showSettings
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.screenGrey
    }

    Item {
        id: content
        objectName: "content"
        anchors.fill: parent
        anchors.leftMargin: Theme.spacing
        anchors.rightMargin: Theme.spacing
        anchors.bottomMargin: 10
        // A desktop window has no status bar: this stands in for the top safe area.
        anchors.topMargin: Theme.spacing
        readonly property bool landscape: width > height
        // The band under the squares that the tool palette needs, wrapped or not.
        readonly property real paletteBand: palette.height + palette.anchors.bottomMargin
                                            - anchors.bottomMargin + 4

        Loader {
            id: arrangement
            objectName: "arrangement"
            anchors.fill: parent
            sourceComponent: content.landscape ? landscapeArrangement : portraitArrangement
        }
    }

    Component {
        id: portraitArrangement
        Item {
            objectName: "portrait"
            Component.onCompleted: mainScreen.isPortrait = true

            Column {
                anchors.fill: parent
                spacing: Theme.spacing
                // The two squares share what the 66-point gap (or the palette's band) leaves.
                readonly property real share:
                    Math.max(0, (height - Math.max(66, content.paletteBand) - 2 * spacing) / 2)
                ImageViewContainer {
                    x: Theme.spacing
                    width: parent.width - 2 * Theme.spacing
                    height: parent.share
                    imageData: mainScreen.liveImage.currentImage
                    hasImage: mainScreen.liveImage.hasCurrentImage
                    prompt: mainScreen.prompt
                    strength: mainScreen.strength
                    onSaveRequested: root.saveCurrentImage()
                }
                CanvasArea {
                    width: parent.width
                    height: parent.share
                    screen: mainScreen
                    portrait: true
                    showTools: AppStateManager.showDrawingTools
                }
            }
            ControlsButton {
                objectName: "controlsButton"
                portrait: true
                x: -32
                anchors.verticalCenter: parent.verticalCenter
                anchors.verticalCenterOffset: -33
                onClicked: AppStateManager.toggleSettings()
            }
        }
    }

    Component {
        id: landscapeArrangement
        Item {
            objectName: "landscape"
            Component.onCompleted: mainScreen.isPortrait = false

            Row {
                id: row
                spacing: Theme.spacing
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                // Below the controls button, so that it never covers the clear button.
                anchors.topMargin: landscapeControls.height
                anchors.bottom: parent.bottom
                anchors.bottomMargin: Math.max(72, content.paletteBand)
                readonly property real share: (width - spacing) / 2
                CanvasArea {
                    width: row.share
                    height: row.height
                    screen: mainScreen
                    portrait: false
                    showTools: AppStateManager.showDrawingTools
                }
                ImageViewContainer {
                    width: row.share
                    height: row.height
                    imageData: mainScreen.liveImage.currentImage
                    hasImage: mainScreen.liveImage.hasCurrentImage
                    prompt: mainScreen.prompt
                    strength: mainScreen.strength
                    onSaveRequested: root.saveCurrentImage()
                }
            }
            ControlsButton {
                id: landscapeControls
                objectName: "controlsButton"
                portrait: false
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.top: parent.top
                onClicked: AppStateManager.toggleSettings()
            }
        }
    }

    ToolPalette {
        id: palette
        objectName: "toolPalette"
        picker: mainScreen.viewModel.toolPicker
        maximumWidth: root.width - 2 * Theme.spacing
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 18
    }

    ControlsSheet {
        id: sheet
        objectName: "controlsSheet"
        screen: mainScreen
    }

    // The first-run introduction covers everything, under every edge, while it is due. The
    // flag is read when the screen is built; closing the cover writes false through the
    // application state, which opens the controls sheet half a second later.
    property bool onboardingDue: false
    Component.onCompleted: {
        onboardingDue = AppStateManager.isOnboarding
        Tips.configureForApplication() // a repeated configuration fails; that is fine
    }
    Loader {
        id: cover
        objectName: "onboardingCover"
        anchors.fill: parent
        z: 1000
        active: root.onboardingDue
        sourceComponent: OnboardingView {
            onFinished: {
                root.onboardingDue = false
                AppStateManager.isOnboarding = false
            }
        }
    }

    Shortcut {
        // Spelled out: the platform's standard bindings differ between desktops.
        sequences: ["Ctrl+Z"]
        onActivated: mainScreen.undo()
    }
    Shortcut {
        sequences: ["Ctrl+Shift+Z", "Ctrl+Y"]
        onActivated: mainScreen.redo()
    }
    Shortcut {
        // "Download Image" from the keyboard; also while the controls sheet is open.
        sequences: ["Ctrl+S"]
        context: Qt.ApplicationShortcut
        onActivated: root.saveCurrentImage()
    }

    function saveCurrentImage() {
        if (mainScreen.liveImage.hasCurrentImage)
            Photos.save(mainScreen.liveImage.currentImage)
    }
}
