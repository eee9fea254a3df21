import QtQuick
import QtQuick.Controls
import Sketchmind.Ui

// A symbol in white, inset 6 points, on a grey capsule. Takes the focus with Tab and acts
// on Space or Enter; its tooltip names the action and the shortcut of `shortcutId`.
AbstractButton {
    id: button
    required property string symbol
    property string accessibleName
    property string shortcutId

    padding: 6
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    Accessible.description: ToolTip.text
    ToolTip.text: Shortcuts.toolTip(accessibleName, shortcutId)
    ToolTip.visible: (hovered || visualFocus) && accessibleName.length > 0
    ToolTip.delay: hovered ? 600 : 0
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()

    background: Rectangle {
        radius: height / 2
        color: Theme.grey
        opacity: button.pressed ? 0.7 : 1
        FocusRing { shown: button.visualFocus }
    }
    contentItem: Item {
        implicitWidth: 20
        implicitHeight: 20
        Icon {
            anchors.centerIn: parent
            name: button.symbol
            color: "white"
            size: 20
        }
    }
}
