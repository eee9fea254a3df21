import QtQuick
import Sketchmind.Ui

// The squares stacked: the result square, the strip of kept pictures, the canvas; the
// controls button on the leading edge.
Item {
    id: arrangement
    objectName: "portrait"
    required property ContentView view
    Component.onCompleted: view.screen.isPortrait = true

    Column {
        anchors.fill: parent
        spacing: Theme.spacing
        // The two squares share what the 66-point gap (or the palette's band) and the
        // strip of kept pictures leave.
        readonly property real share:
            Math.max(0, (height - Math.max(66, arrangement.view.paletteBand)
                         - arrangement.view.stripHeight - 3 * spacing) / 2)
        ResultView {
            x: Theme.spacing
            width: parent.width - 2 * Theme.spacing
            height: parent.share
            view: arrangement.view
        }
        HistoryStrip {
            width: Math.min(parent.width - 2 * Theme.spacing, parent.share)
            anchors.horizontalCenter: parent.horizontalCenter
            height: arrangement.view.stripHeight
            history: arrangement.view.screen.history
            onSaveRequested: index => arrangement.view.saveKeptPicture(index)
            onSaveAsRequested: index => arrangement.view.saveKeptPictureAs(index)
            onDrawOverRequested: index => arrangement.view.drawOverKeptPicture(index)
        }
        CanvasArea {
            width: parent.width
            height: parent.share
            screen: arrangement.view.screen
            portrait: true
            showTools: arrangement.view.appState.showDrawingTools
            onOpenPictureRequested: arrangement.view.openPicture()
            onExportRequested: arrangement.view.exportSketch()
            onPreferencesRequested: arrangement.view.preferencesRequested()
        }
    }
    ControlsButton {
        objectName: "controlsButton"
        portrait: true
        x: -32
        anchors.verticalCenter: parent.verticalCenter
        anchors.verticalCenterOffset: -33
        onClicked: arrangement.view.appState.toggleSettings()
    }
}
