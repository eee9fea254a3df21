import QtQuick
import QtQuick.Controls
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

    // The measured square follows every layout, not only the first one of an arrangement,
    // so the buttons over the canvas stay on its corners through every resize.
    Binding {
        target: area.screen
        property: "drawingViewSize"
        value: Qt.size(area.side, area.side)
        when: area.side > 0
    }

    Item {
        id: canvasFrame
        objectName: "canvasSquare"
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
        // While the stored drawing is being read and drawn: strokes are taken (they go on top
        // of it), clearing waits.
        BusyIndicator {
            objectName: "restoringIndicator"
            anchors.centerIn: parent
            running: area.screen.viewModel.restoring
            visible: running
            Accessible.name: qsTr("Opening the drawing")
        }
    }

    // Undo and redo, 12 points in from the bottom and leading edges of the canvas square.
    Item {
        objectName: "undoRedoLayer"
        anchors.fill: canvasFrame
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

    // Clear, at the top trailing corner of the canvas square.
    Item {
        objectName: "clearLayer"
        anchors.fill: canvasFrame
        clip: true

        CircleButton {
            objectName: "clearButton"
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 12
            symbol: "xmark"
            accessibleName: qsTr("Clear")
            enabled: !area.screen.viewModel.restoring
            opacity: enabled ? 1 : 0.4
            onClicked: area.screen.clear()
        }
    }
}
