import QtQuick
import QtQuick.Controls
import Sketchmind.Ui

// Every keyboard shortcut, from the one table of them, grouped; F1 or the "?" button opens
// it, Escape or Done closes it.
Popup {
    id: sheet
    objectName: "shortcutSheet"
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 2 * Theme.spacing : 0, 460)
    height: Math.min(parent ? parent.height - 2 * Theme.spacing : 0, column.implicitHeight + 2 * padding)
    padding: 18
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    background: Rectangle {
        radius: 14
        color: Theme.surface
        border.color: Qt.rgba(0, 0, 0, 0.15)
    }

    onOpened: done.forceActiveFocus(Qt.TabFocusReason)

    Flickable {
        id: column
        anchors.fill: parent
        Accessible.role: Accessible.Dialog
        Accessible.name: title.text
        FocusTrap {
            id: trap
            area: column
        }
        Keys.onTabPressed: event => event.accepted = trap.move(true)
        Keys.onBacktabPressed: event => event.accepted = trap.move(false)
        contentHeight: inner.implicitHeight
        implicitHeight: inner.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        Column {
            id: inner
            width: parent.width
            spacing: 6
            Item {
                width: parent.width
                height: done.height
                Text {
                    id: title
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Keyboard shortcuts")
                    font.pixelSize: 17
                    font.bold: true
                    color: Theme.text
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Button {
                    id: done
                    objectName: "shortcutSheetDone"
                    anchors.right: parent.right
                    text: qsTr("Done")
                    Accessible.name: text
                    Keys.onReturnPressed: done.clicked()
                    Keys.onEnterPressed: done.clicked()
                    onClicked: sheet.close()
                }
            }
            Repeater {
                model: Shortcuts.rows
                delegate: Column {
                    id: entry
                    required property var modelData
                    required property int index
                    width: parent ? parent.width : 0
                    // A heading before the first row of each group.
                    readonly property bool firstOfGroup: index === 0
                        || Shortcuts.rows[index - 1].group !== modelData.group
                    Text {
                        visible: entry.firstOfGroup
                        topPadding: 8
                        text: entry.modelData.group
                        font.pixelSize: 13
                        font.bold: true
                        color: Theme.text
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                    Item {
                        width: parent.width
                        height: Math.max(action.implicitHeight, keys.implicitHeight) + 4
                        Accessible.role: Accessible.StaticText
                        Accessible.name: entry.modelData.action + ": " + entry.modelData.keys
                        Text {
                            id: action
                            anchors.left: parent.left
                            anchors.right: keys.left
                            anchors.rightMargin: Theme.spacing
                            anchors.verticalCenter: parent.verticalCenter
                            text: entry.modelData.action
                            wrapMode: Text.Wrap
                            font.pixelSize: 13
                            color: Theme.text
                        }
                        Text {
                            id: keys
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            text: entry.modelData.keys
                            font.pixelSize: 13
                            font.family: "monospace"
                            color: Theme.text
                        }
                    }
                }
            }
        }
    }
}
