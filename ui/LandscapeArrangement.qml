import QtQuick
import Sketchmind.Ui

// The squares side by side: the canvas, and the result square with the strip of kept
// pictures right under it; the controls button centred on top.
Item {
    id: arrangement
    objectName: "landscape"
    required property ContentView view
    Component.onCompleted: view.screen.isPortrait = false

    // First in the keyboard's reading order, as it is first on screen.
    ControlsButton {
        id: landscapeControls
        objectName: "controlsButton"
        portrait: false
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        onClicked: arrangement.view.appState.toggleSettings()
    }

    Row {
        id: row
        spacing: Theme.spacing
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        // Below the controls button, so that it never covers the clear button.
        anchors.topMargin: landscapeControls.height
        anchors.bottom: parent.bottom
        anchors.bottomMargin: Math.max(72, arrangement.view.paletteBand)
        readonly property real share: (width - spacing) / 2
        CanvasArea {
            width: row.share
            height: row.height
            screen: arrangement.view.screen
            portrait: false
            showTools: arrangement.view.appState.showDrawingTools
            onOpenPictureRequested: arrangement.view.openPicture()
            onExportRequested: arrangement.view.exportSketch()
            onPreferencesRequested: arrangement.view.preferencesRequested()
        }
        // The result square with the strip right under it, as wide as the square.
        Item {
            width: row.share
            height: row.height
            Column {
                id: resultColumn
                readonly property real side: Math.max(
                    0, Math.min(row.share, row.height - arrangement.view.stripHeight - spacing))
                anchors.centerIn: parent
                spacing: Theme.spacing
                ResultView {
                    width: resultColumn.side
                    height: resultColumn.side
                    view: arrangement.view
                }
                HistoryStrip {
                    width: resultColumn.side
                    height: arrangement.view.stripHeight
                    history: arrangement.view.screen.history
                    onSaveRequested: index => arrangement.view.saveKeptPicture(index)
                    onSaveAsRequested: index => arrangement.view.saveKeptPictureAs(index)
                    onDrawOverRequested: index => arrangement.view.drawOverKeptPicture(index)
                }
            }
        }
    }
}
