import QtQuick
import Sketchmind.Ui
import Sketchmind.Drawing

// The canvas square with the undo, redo and clear buttons floating over it.
Item {
    id: area
    required property MainScreen screen
    required property bool portrait
    property bool showTools: false

    // The frame the canvas square fits into; only the portrait frame has a horizontal inset.
    readonly property real inset: portrait ? Theme.spacing : 0
    readonly property real side: Math.max(0, Math.min(width - 2 * inset, height))

    // The measuring layer: frame plus inset, measured once when it comes on screen, that is
    // at its first layout with a real size; later size changes within this arrangement do
    // not measure again.
    Item {
        id: measure
        anchors.fill: parent
        property bool measured: false
        function measureOnce() {
            if (measured || width <= 0 || height <= 0)
                return
            measured = true
            const s = Math.min(width, height)
            area.screen.drawingViewSize = Qt.size(s, s)
        }
        onWidthChanged: measureOnce()
        onHeightChanged: measureOnce()
        Component.onCompleted: measureOnce()
    }

    Item {
        id: canvasFrame
        width: area.side
        height: area.side
        anchors.centerIn: parent

        DrawingCanvasView {
            id: bridge
            anchors.fill: parent
            viewModel: area.screen.viewModel
            showTools: area.showTools
        }
        RoundedMask {
            anchors.fill: parent
            radius: Theme.cornerRadius
        }
    }

    // Undo and redo, 12 points in from the bottom and leading edges of the measured square.
    Item {
        width: Math.min(area.width, area.screen.drawingViewSize.width)
        height: Math.min(area.height, area.screen.drawingViewSize.height)
        anchors.centerIn: parent
        clip: true

        Row {
            anchors.left: parent.left
            anchors.bottom: parent.bottom
            anchors.margins: 12
            spacing: Theme.spacing
            CapsuleButton {
                objectName: "undoButton"
                symbol: "arrow.uturn.backward"
                accessibleName: qsTr("Undo")
                onClicked: area.screen.undo()
            }
            CapsuleButton {
                objectName: "redoButton"
                symbol: "arrow.uturn.forward"
                accessibleName: qsTr("Redo")
                onClicked: area.screen.redo()
            }
        }
    }

    // Clear, at the top trailing corner of the measured square.
    Item {
        width: Math.min(area.width, area.screen.drawingViewSize.width)
        height: Math.min(area.height, area.screen.drawingViewSize.height)
        anchors.centerIn: parent
        clip: true

        CircleButton {
            objectName: "clearButton"
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 12
            symbol: "xmark"
            accessibleName: qsTr("Clear")
            onClicked: area.screen.clear()
        }
    }
}
