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

    // The screen's state and its objects (the live session, the drawing document), and the
    // application state it borrows.
    required property MainScreen screen
    readonly property AppStateManager appState: screen.appState
    // The canvas menu's Preferences entry; the window opens them.
    signal preferencesRequested

    Rectangle {
        anchors.fill: parent
        color: Theme.screen
    }

    Item {
        id: content
        objectName: "content"
        anchors.fill: parent
        // What the introduction covers is out of the keyboard's and a screen reader's way.
        visible: !root.onboardingDue
        anchors.leftMargin: Theme.spacing
        anchors.rightMargin: Theme.spacing
        anchors.bottomMargin: 10
        // A desktop window has no status bar: this stands in for the top safe area. A notice
        // of what is not on disk takes its own room above, so it covers no control.
        anchors.topMargin: Theme.spacing
                           + (storageNotice.visible ? storageNotice.height + Theme.spacing : 0)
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
        picker: root.screen.viewModel.toolPicker
        maximumWidth: root.width - 2 * Theme.spacing
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 18
    }

    // The palette stays while nothing covers the canvas, wherever the keyboard focus is.
    Binding {
        target: root.screen.viewModel.toolPicker
        property: "keepShown"
        value: !root.appState.showSettings && !root.onboardingDue
    }

    CircleButton {
        id: helpButton
        objectName: "shortcutsButton"
        // Only where the palette leaves it room (F1 opens the sheet all the same).
        visible: !root.onboardingDue
                 && (!palette.visible || palette.width + 2 * (width + 2 * Theme.spacing) <= root.width)
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: Theme.spacing + 6
        symbol: "questionmark.circle.fill"
        accessibleName: qsTr("Keyboard shortcuts")
        shortcutId: "help"
        fillOpacity: 0
        glyphSize: 30
        glyphColor: Theme.grey
        onClicked: shortcutSheet.open()
    }
    ShortcutSheet {
        id: shortcutSheet
    }
    Shortcut {
        sequences: Shortcuts.sequences("help")
        context: Qt.ApplicationShortcut
        enabled: !root.onboardingDue
        onActivated: shortcutSheet.visible ? shortcutSheet.close() : shortcutSheet.open()
    }

    ControlsSheet {
        id: sheet
        objectName: "controlsSheet"
        screen: root.screen
    }

    StorageNotice {
        id: storageNotice
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.topMargin: Theme.spacing
        z: 900
        text: root.screen.storageNotice
    }

    // The first-run introduction covers everything, under every edge, while it is due. The
    // flag is read when the screen is built; closing the cover writes false through the
    // application state, which opens the controls sheet half a second later.
    property bool onboardingDue: false
    Component.onCompleted: {
        onboardingDue = root.appState.isOnboarding
        Tips.configureForApplication() // a repeated configuration fails; that is fine
    }
    Loader {
        id: cover
        objectName: "onboardingCover"
        anchors.fill: parent
        z: 1000
        active: root.onboardingDue
        sourceComponent: OnboardingView {}
        onLoaded: (item as OnboardingView).contactUrl = root.screen.contactUrl
    }
    Connections {
        target: cover.item as OnboardingView
        function onFinished() {
            root.onboardingDue = false
            root.appState.isOnboarding = false
        }
    }

    // Every binding comes from the one table of shortcuts (shortcuts.cpp), which the F1 sheet
    // lists.
    Shortcut {
        sequences: Shortcuts.sequences("undo")
        onActivated: root.screen.undo()
    }
    Shortcut {
        sequences: Shortcuts.sequences("redo")
        onActivated: root.screen.redo()
    }
    Shortcut {
        // "Download Image" from the keyboard; also while the controls sheet is open.
        sequences: Shortcuts.sequences("save")
        context: Qt.ApplicationShortcut
        onActivated: root.saveCurrentImage()
    }

    Shortcut {
        // Where the user chooses, as PNG or JPEG.
        sequences: Shortcuts.sequences("saveAs")
        context: Qt.ApplicationShortcut
        onActivated: root.saveCurrentImageAs()
    }
    FileDialogs {
        id: fileDialogs
        screen: root.screen
    }
    DesktopShortcuts {
        screen: root.screen
        dialogs: fileDialogs
    }

    // What the result square shows: a kept picture, else the live one; empty without one.
    function currentImageBytes() {
        if (!root.screen.history.showingLive)
            return root.screen.history.chosenPicture
        return root.screen.liveImage.hasCurrentImage ? root.screen.liveImage.currentImage : null
    }
    function saveCurrentImageAs() {
        fileDialogs.saveAs(currentImageBytes())
    }
    function saveKeptPictureAs(index) {
        fileDialogs.saveAs(root.screen.history.pictureAt(index))
    }
    // The picture goes under the ink, to be drawn over.
    function drawOverCurrentImage() {
        root.screen.files.drawOver(currentImageBytes())
    }
    function drawOverKeptPicture(index) {
        root.screen.files.drawOver(root.screen.history.pictureAt(index))
    }
    function openPicture() {
        fileDialogs.openPicture()
    }
    function exportSketch() {
        fileDialogs.exportSketch()
    }

    // Saving what the result square shows: a kept picture as it is; the live picture is kept
    // in the history too.
    function saveCurrentImage() {
        if (!root.screen.history.showingLive) {
            Photos.save(root.screen.history.chosenPicture)
        } else if (root.screen.liveImage.hasCurrentImage) {
            Photos.save(root.screen.liveImage.currentImage)
            root.screen.keepCurrentImage()
        }
    }
    function saveKeptPicture(index) {
        Photos.save(root.screen.history.pictureAt(index))
    }

    // Height of the strip of kept pictures under the result square.
    readonly property real stripHeight: 64
    // The band under the squares that the tool palette needs, wrapped or not.
    readonly property real paletteBand: palette.height + palette.anchors.bottomMargin
                                        - content.anchors.bottomMargin + 4

    Shortcut {
        // Back to the live picture from a kept one, wherever the focus is.
        sequences: Shortcuts.sequences("backToLive")
        enabled: !root.screen.history.showingLive && !root.appState.showSettings
            && !shortcutSheet.visible
        onActivated: root.screen.history.showLive()
    }
}
