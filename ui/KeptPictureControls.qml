import QtQuick
import QtQuick.Controls
import Sketchmind.Ui

// Over the result square while a kept picture is shown: the way back to the live picture,
// copy and delete, and when and with which seed the picture was made.
Item {
    id: controls
    objectName: "keptPictureControls"
    required property PictureHistory history
    readonly property real side: Math.min(width, height)
    visible: !history.showingLive

    Item {
        width: controls.side
        height: controls.side
        anchors.centerIn: parent

        Row {
            anchors.left: parent.left
            anchors.bottom: parent.bottom
            anchors.leftMargin: 10
            // Clear of the caption band along the bottom edge.
            anchors.bottomMargin: 34
            spacing: 8

            AbstractButton {
                id: back
                objectName: "backToLiveButton"
                height: 30
                leftPadding: 10
                rightPadding: 12
                Accessible.name: qsTr("Back to live")
                contentItem: Row {
                    spacing: 6
                    Icon {
                        name: "arrow.uturn.backward"
                        color: "black"
                        size: 15
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        text: qsTr("Back to live")
                        font.pixelSize: 14
                        font.bold: true
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
                background: Rectangle {
                    radius: height / 2
                    color: Theme.accent
                    opacity: back.pressed ? 0.8 : 1
                }
                onClicked: controls.history.showLive()
            }
            CircleButton {
                objectName: "copyKeptButton"
                symbol: "doc.on.doc"
                accessibleName: qsTr("Copy")
                fillOpacity: 1
                onClicked: controls.history.copyToClipboard(controls.history.chosenIndex)
            }
            CircleButton {
                objectName: "deleteKeptButton"
                symbol: "trash"
                accessibleName: qsTr("Delete")
                fillOpacity: 1
                onClicked: controls.history.remove(controls.history.chosenIndex)
            }
            Rectangle {
                height: 30
                width: madeWith.implicitWidth + 20
                radius: 15
                color: Qt.rgba(0, 0, 0, 0.55)
                Text {
                    id: madeWith
                    objectName: "keptPictureInfo"
                    anchors.centerIn: parent
                    color: "white"
                    font.pixelSize: 12
                    text: Qt.formatTime(controls.history.chosenTime, "hh:mm") + "  ·  "
                          + qsTr("Seed %1").arg(String(controls.history.chosenSeed))
                }
            }
        }
    }
}
