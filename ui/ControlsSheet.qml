import QtQuick
import Sketchmind.Ui
import QtQuick.Controls

// The controls sheet: description, "Get idea", and the balance between sketch and
// description. One fixed height, 27 percent of the window (or what its rows need, if more);
// shown while the application state's showSettings is true, and dismissing it writes false
// back.
Drawer {
    id: sheet
    required property MainScreen screen
    readonly property bool valid: DescriptionRules.isValid(screen.prompt)

    edge: Qt.BottomEdge
    width: parent ? parent.width : 0
    // 27 percent of the window, but never less than its rows need: in a small window the
    // field and the slider stay reachable.
    readonly property Item rows: loader.item as Item
    readonly property real rowsHeight: rows
        ? rows.implicitHeight + rows.anchors.topMargin + rows.anchors.bottomMargin
        : 0
    height: Math.min(parent ? parent.height : 0,
                     Math.max(Math.round((parent ? parent.height : 0) * 0.27), Math.ceil(rowsHeight)))
    // Opened only by the flag, never by a swipe from the edge.
    dragMargin: 0
    modal: true
    // Its texts follow the screen's light or dark colours, whatever palette the style has.
    palette.windowText: Theme.text
    palette.text: Theme.text
    palette.buttonText: Theme.text
    palette.placeholderText: Theme.secondaryText
    palette.disabled.buttonText: Theme.grey

    // Takes the keyboard when it opens; Tab goes round its own controls.
    focus: true
    padding: 0

    background: Rectangle {
        color: Theme.dark ? Theme.surface
                          : sheet.screen.isPortrait ? "white" : Qt.rgba(242 / 255, 242 / 255, 247 / 255, 1)
        radius: 12
        Rectangle { // square off the lower corners
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 12
            color: parent.color
        }
        Rectangle { // grabber
            width: 36
            height: 5
            radius: 2.5
            color: Qt.rgba(0, 0, 0, 0.18)
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.top: parent.top
            anchors.topMargin: 5
        }
    }

    Connections {
        target: sheet.screen.appState
        function onShowSettingsChanged() {
            if (sheet.screen.appState.showSettings && !sheet.opened && !sheet.visible)
                sheet.open()
            else if (!sheet.screen.appState.showSettings && sheet.visible)
                sheet.close()
        }
    }
    onClosed: {
        if (sheet.screen.appState.showSettings)
            sheet.screen.appState.showSettings = false
    }
    onAboutToShow: loader.active = true
    // The keyboard lands in the description field; nothing else if it has none.
    onOpened: if (!loader.activeFocus) trap.focusFirst()

    // The variant is chosen from the arrangement that came on screen last, when the content
    // is built.
    Loader {
        id: loader
        anchors.fill: parent
        active: false
        focus: true
        readonly property bool portrait: sheet.screen.isPortrait
        function build() {
            setSource(portrait ? "SheetPortraitContent.qml" : "SheetLandscapeContent.qml",
                      { sheet: sheet })
        }
        onPortraitChanged: build()
        Component.onCompleted: build()
        FocusTrap {
            id: trap
            area: loader
        }
        Keys.onTabPressed: event => event.accepted = trap.move(true)
        Keys.onBacktabPressed: event => event.accepted = trap.move(false)
    }
}
