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
    readonly property CanvasView canvas: screen.viewModel.canvasView
    readonly property SketchFiles files: screen.files
    // The canvas menu's ways to the file dialogs, which the content view holds.
    signal openPictureRequested
    signal exportRequested
    // The window opens the Preferences.
    signal preferencesRequested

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
            // What a screen reader says of it: what it is and how much is on it.
            readonly property int strokes: area.screen.viewModel.canvasView
                                           ? area.screen.viewModel.canvasView.strokeCount : 0
            Accessible.role: Accessible.Canvas
            Accessible.name: strokes === 1 ? qsTr("Drawing canvas, 1 stroke")
                                           : qsTr("Drawing canvas, %1 strokes").arg(strokes)
        }
        RoundedMask {
            anchors.fill: parent
            radius: Theme.cornerRadius
        }
        // A picture dropped on the canvas goes under the ink.
        PictureDropArea {
            id: dropArea
            objectName: "pictureDropArea"
            anchors.fill: parent
            files: area.files
            Rectangle {
                anchors.fill: parent
                visible: dropArea.containsDrag
                radius: Theme.cornerRadius
                color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.12)
                border.color: Theme.accent
                border.width: 3
            }
        }
        // The canvas's menu, on a right click.
        TapHandler {
            acceptedButtons: Qt.RightButton
            onTapped: eventPoint => canvasMenu.popup(canvasFrame, eventPoint.position.x,
                                                     eventPoint.position.y)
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
                shortcutId: "undo"
                onClicked: area.screen.undo()
            }
            CapsuleButton {
                objectName: "redoButton"
                symbol: "arrow.uturn.forward"
                accessibleName: qsTr("Redo")
                shortcutId: "redo"
                onClicked: area.screen.redo()
            }
        }
    }

    Menu {
        id: canvasMenu
        objectName: "canvasMenu"
        MenuItem {
            objectName: "openPictureItem"
            text: area.canvas && area.canvas.hasPicture ? qsTr("Replace Picture…   Ctrl+O")
                                                        : qsTr("Open Picture…   Ctrl+O")
            onTriggered: area.openPictureRequested()
        }
        MenuItem {
            objectName: "pastePictureItem"
            text: qsTr("Paste Picture   Ctrl+V")
            onTriggered: area.files.pastePicture()
        }
        MenuItem {
            objectName: "removePictureItem"
            text: qsTr("Remove Picture")
            enabled: area.canvas !== null && area.canvas.hasPicture
            onTriggered: area.files.removePicture()
        }
        MenuSeparator {}
        MenuItem {
            objectName: "exportSketchItem"
            text: qsTr("Export Sketch…   Ctrl+E")
            onTriggered: area.exportRequested()
        }
        MenuItem {
            objectName: "fitItem"
            text: qsTr("Fit to Window   Ctrl+0")
            enabled: area.canvas !== null && !area.canvas.fitted
            onTriggered: area.canvas.fitToView()
        }
        MenuSeparator {}
        MenuItem {
            objectName: "preferencesItem"
            text: qsTr("Preferences…   Ctrl+,")
            onTriggered: area.preferencesRequested()
        }
    }

    // The zoom while it is not fitted, at the top leading corner; a click fits again.
    AbstractButton {
        id: zoomBadge
        objectName: "zoomIndicator"
        anchors.left: canvasFrame.left
        anchors.top: canvasFrame.top
        anchors.margins: 12
        visible: area.canvas !== null && !area.canvas.fitted
        padding: 6
        text: area.canvas ? qsTr("%1%").arg(Math.round(area.canvas.zoom * 100)) : ""
        Accessible.name: qsTr("Zoom %1, fit to window").arg(text)
        focusPolicy: Qt.StrongFocus
        Keys.onReturnPressed: zoomBadge.clicked()
        Keys.onEnterPressed: zoomBadge.clicked()
        ToolTip.text: Shortcuts.toolTip(qsTr("Fit the canvas"), "fit")
        ToolTip.visible: hovered || visualFocus
        ToolTip.delay: hovered ? 600 : 0
        contentItem: Text {
            text: zoomBadge.text
            color: "white"
            font.pixelSize: 12
            font.bold: true
        }
        background: Rectangle {
            radius: height / 2
            color: Qt.rgba(Theme.grey.r, Theme.grey.g, Theme.grey.b, 0.9)
            FocusRing { shown: zoomBadge.visualFocus }
        }
        onClicked: area.canvas.fitToView()
    }

    // What the latest picture placed, refused or export did, along the canvas's bottom edge.
    Rectangle {
        id: filesNotice
        objectName: "filesNotice"
        anchors.horizontalCenter: canvasFrame.horizontalCenter
        anchors.bottom: canvasFrame.bottom
        anchors.bottomMargin: 56
        width: Math.min(canvasFrame.width - 2 * Theme.spacing, filesNoticeMetrics.advanceWidth + 24)
        height: filesNoticeText.implicitHeight + 16
        radius: 12
        color: area.files.noticeFailed ? Qt.rgba(0.55, 0.08, 0.06, 0.92) : Qt.rgba(0.11, 0.11, 0.12, 0.88)
        visible: area.files.noticeVisible
        Accessible.role: Accessible.AlertMessage
        Accessible.name: area.files.noticeText
        TextMetrics {
            id: filesNoticeMetrics
            font: filesNoticeText.font
            text: area.files.noticeText
        }
        Text {
            id: filesNoticeText
            objectName: "filesNoticeText"
            anchors.fill: parent
            anchors.margins: 8
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            text: area.files.noticeText
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 13
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideMiddle
        }
        TapHandler { onTapped: area.files.dismissNotice() }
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
