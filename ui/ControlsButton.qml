import QtQuick
import QtQuick.Controls
import Sketchmind.Ui

// Opens and closes the controls sheet. Portrait: a tall tab half tucked behind the leading
// edge with the dots stacked; landscape: a wide button with the dots side by side.
AbstractButton {
    id: button
    required property bool portrait

    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: qsTr("Controls")
    Accessible.description: ToolTip.text
    ToolTip.text: qsTr("Description and balance")
    ToolTip.visible: hovered || visualFocus
    ToolTip.delay: hovered ? 600 : 0
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()

    // Portrait: 24 top and bottom, 6 + 12 leading, 6 trailing; landscape: 20 and 8.
    readonly property real glyphW: 20
    readonly property real glyphH: 20
    implicitWidth: portrait ? 6 + 12 + glyphW + 6 : Theme.spacing + glyphW + Theme.spacing
    implicitHeight: portrait ? 24 + glyphH + 24 : 20 + glyphH + 20
    width: implicitWidth
    height: implicitHeight
    padding: 0

    background: Rectangle {
        radius: 12
        color: Theme.accent
        opacity: button.pressed ? 0.8 : 1
        FocusRing {
            shown: button.visualFocus
            radius: 14
        }
    }
    contentItem: Item {
        Icon {
            name: "ellipsis"
            size: 20
            color: "black"
            rotation: button.portrait ? 90 : 0
            x: button.portrait ? 6 + 12 : Theme.spacing
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
