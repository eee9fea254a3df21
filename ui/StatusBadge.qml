import QtQuick
import QtQuick.Controls
import Sketchmind.Ui

// The live session's status in a corner of the result square: a symbol and a word or two on
// a dark backdrop of its own, so it reads on light and dark pictures alike; when offline, the
// reason and "Retry now". Kept to the top edge, clear of the picture's centre.
Rectangle {
    id: badge
    required property MainScreen screen
    // Room it may take along the edge.
    property real maximumWidth: 300
    // The symbol alone (and "Retry now" when offline), without the words.
    property bool compact: false

    objectName: "statusBadge"
    width: Math.min(maximumWidth, row.implicitWidth + 2 * 8)
    height: 26
    radius: height / 2
    color: Qt.rgba(0, 0, 0, 0.62)
    clip: true

    Accessible.role: Accessible.StaticText
    Accessible.name: label.text
    HoverHandler { id: hover }
    ToolTip.text: label.text
    ToolTip.visible: badge.compact && hover.hovered
    ToolTip.delay: 300

    Row {
        id: row
        anchors.left: parent.left
        anchors.leftMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6
        Icon {
            objectName: "statusSymbol"
            name: badge.screen.statusSymbol
            color: "white"
            size: 13
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            id: label
            objectName: "statusText"
            visible: !badge.compact
            width: Math.min(implicitWidth, badge.maximumWidth - 16 - 19 - (retry.visible ? retry.width + 6 : 0))
            anchors.verticalCenter: parent.verticalCenter
            color: "white"
            font.pixelSize: 12
            font.bold: true
            elide: Text.ElideRight
            textFormat: Text.PlainText
            text: badge.screen.statusReason.length > 0
                  ? badge.screen.statusText + " · " + badge.screen.statusReason
                  : badge.screen.statusText
        }
        AbstractButton {
            id: retry
            objectName: "retryNowButton"
            visible: badge.screen.canRetryNow
            anchors.verticalCenter: parent.verticalCenter
            height: 20
            leftPadding: 6
            rightPadding: 6
            topPadding: 0
            bottomPadding: 0
            focusPolicy: Qt.StrongFocus
            text: "Retry now"
            Accessible.role: Accessible.Button
            Accessible.name: text
            Keys.onReturnPressed: retry.clicked()
            Keys.onEnterPressed: retry.clicked()
            background: Rectangle {
                radius: 10
                color: retry.pressed ? Qt.rgba(1, 1, 1, 0.45) : Qt.rgba(1, 1, 1, 0.25)
                FocusRing {
                    shown: retry.visualFocus
                    border.color: "white"
                }
            }
            contentItem: Row {
                spacing: 3
                Icon {
                    name: "arrow.clockwise"
                    color: "white"
                    size: 11
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    color: "white"
                    font.pixelSize: 11
                    text: retry.text
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
            onClicked: badge.screen.retryNow()
        }
    }
}
