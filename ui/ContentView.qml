import QtQuick
import Sketchmind.State
import Sketchmind.Ui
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

        Loader {
            id: arrangement
            objectName: "arrangement"
            anchors.fill: parent
            // Built again whenever the area changes shape.
            function build() {
                setSource(content.landscape ? "LandscapeArrangement.qml" : "PortraitArrangement.qml",
                          { view: root })
            }
            Component.onCompleted: build()
        }
        onLandscapeChanged: arrangement.build()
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
        sourceComponent: OnboardingView {}
    }
    Connections {
        target: cover.item as OnboardingView
        function onFinished() {
            root.onboardingDue = false
            AppStateManager.isOnboarding = false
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

    // What the arrangements (built from their own files) take from the screen.
    readonly property MainScreen screen: mainScreen
    // Height of the strip of kept pictures under the result square.
    readonly property real stripHeight: 64
    // The band under the squares that the tool palette needs, wrapped or not.
    readonly property real paletteBand: palette.height + palette.anchors.bottomMargin
                                        - content.anchors.bottomMargin + 4

    Shortcut {
        // Back to the live picture from a kept one, wherever the focus is.
        sequences: ["Escape"]
        enabled: !mainScreen.history.showingLive && !AppStateManager.showSettings
        onActivated: mainScreen.history.showLive()
    }
}
