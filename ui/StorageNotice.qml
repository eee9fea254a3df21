import QtQuick
import QtQuick.Controls.Basic

// What could not be written to disk and why, over everything but the introduction, until
// it is written (or, for settings, for a few seconds). "Hide" puts it away until the next
// change of what it says.
Rectangle {
    id: notice
    objectName: "storageNotice"
    required property string text
    property string hiddenText

    width: Math.min(parent.width - 2 * Theme.spacing, row.implicitWidth + 24)
    height: row.implicitHeight + 16
    radius: 12
    color: Qt.rgba(0.55, 0.08, 0.06, 0.95)
    visible: text.length > 0 && text !== hiddenText
    Accessible.role: Accessible.AlertMessage
    Accessible.name: text

    Row {
        id: row
        anchors.centerIn: parent
        spacing: Theme.spacing
        TextMetrics {
            id: metrics
            font: label.font
            text: label.text
        }
        Text {
            id: label
            objectName: "storageNoticeText"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(Math.ceil(metrics.advanceWidth),
                            notice.parent.width - 2 * Theme.spacing - 24 - hide.width - row.spacing)
            text: notice.text
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 13
            wrapMode: Text.Wrap
        }
        AbstractButton {
            id: hide
            objectName: "storageNoticeHide"
            anchors.verticalCenter: parent.verticalCenter
            padding: 6
            text: qsTr("Hide")
            Accessible.name: text
            contentItem: Text {
                text: hide.text
                color: "white"
                font.pixelSize: 13
                font.bold: true
            }
            background: Rectangle {
                radius: 8
                color: hide.pressed ? Qt.rgba(1, 1, 1, 0.3) : Qt.rgba(1, 1, 1, 0.15)
                border.width: hide.visualFocus ? 2 : 0
                border.color: "white"
            }
            onClicked: notice.hiddenText = notice.text
        }
    }
}
