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
                // The two squares share what the 66-point gap (or the palette's band) and the
                // strip of kept pictures leave.
                readonly property real share:
                    Math.max(0, (height - Math.max(66, content.paletteBand) - root.stripHeight
                                 - 3 * spacing) / 2)
                ResultView {
                    x: Theme.spacing
                    width: parent.width - 2 * Theme.spacing
                    height: parent.share
                }
                HistoryStrip {
                    width: Math.min(parent.width - 2 * Theme.spacing, parent.share)
                    anchors.horizontalCenter: parent.horizontalCenter
                    height: root.stripHeight
                    history: mainScreen.history
                    onSaveRequested: index => root.saveKeptPicture(index)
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
                // The result square with the strip right under it, as wide as the square.
                Item {
                    width: row.share
                    height: row.height
                    Column {
                        id: resultColumn
                        readonly property real side:
                            Math.max(0, Math.min(row.share, row.height - root.stripHeight - spacing))
                        anchors.centerIn: parent
                        spacing: Theme.spacing
                        ResultView {
                            width: resultColumn.side
                            height: resultColumn.side
                        }
                        HistoryStrip {
                            width: resultColumn.side
                            height: root.stripHeight
                            history: mainScreen.history
                            onSaveRequested: index => root.saveKeptPicture(index)
                        }
                    }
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

    // Saving what the result square shows: a kept picture as it is; the live picture is kept
    // in the history too.
    function saveCurrentImage() {
        if (!mainScreen.history.showingLive) {
            Photos.save(mainScreen.history.chosenPicture)
        } else if (mainScreen.liveImage.hasCurrentImage) {
            Photos.save(mainScreen.liveImage.currentImage)
            mainScreen.keepCurrentImage()
        }
    }
    function saveKeptPicture(index) {
        Photos.save(mainScreen.history.pictureAt(index))
    }

    // Height of the strip of kept pictures under the result square.
    readonly property real stripHeight: 64

    // The result square: the live picture, or the kept one chosen in the strip with its own
    // caption and the way back.
    component ResultView: Item {
        readonly property PictureHistory history: mainScreen.history
        ImageViewContainer {
            readonly property bool live: parent.history.showingLive
            anchors.fill: parent
            screen: mainScreen
            picture: live ? mainScreen.picture : parent.history.chosenImage
            hasImage: !live || mainScreen.liveImage.hasCurrentImage
            prompt: mainScreen.prompt
            strength: mainScreen.strength
            captionPrompt: live ? mainScreen.captionPrompt : parent.history.chosenPrompt
            captionStrength: live ? mainScreen.captionStrength : parent.history.chosenStrength
            onSaveRequested: root.saveCurrentImage()
        }
        KeptPictureControls {
            anchors.fill: parent
            history: parent.history
        }
    }

    Shortcut {
        // Back to the live picture from a kept one, wherever the focus is.
        sequences: ["Escape"]
        enabled: !mainScreen.history.showingLive && !AppStateManager.showSettings
        onActivated: mainScreen.history.showLive()
    }
}
