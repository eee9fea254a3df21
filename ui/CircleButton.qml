import QtQuick
import QtQuick.Controls
import Sketchmind.Ui

// A 30-point grey circle with a small white symbol. Takes the focus with Tab and acts on
// Space or Enter; its tooltip names the action and the shortcut of `shortcutId`.
AbstractButton {
    id: button
    required property string symbol
    property string accessibleName
    property string shortcutId
    property real fillOpacity: 0.95
    property real glyphSize: 13
    property color glyphColor: "white"

    width: 30
    height: 30
    padding: 0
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
        radius: width / 2
        color: Theme.grey
        opacity: button.pressed ? 0.7 : button.fillOpacity
        FocusRing { shown: button.visualFocus }
    }
    contentItem: Item {
        Icon {
            anchors.centerIn: parent
            name: button.symbol
            color: button.glyphColor
            size: button.glyphSize
        }
    }
}
