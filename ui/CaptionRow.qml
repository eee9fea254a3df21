import QtQuick
import Sketchmind.Ui

// The description and the balance along the bottom of the result square, on one line.
Item {
    id: caption
    required property string leadingSymbol
    required property string prompt
    required property real strength
    // On the placeholder, the screen's text colour; over a picture, the band's.
    property color textColor: Theme.text

    implicitHeight: Math.max(text.implicitHeight, 16) + 8

    Row {
        id: leading
        anchors.left: parent.left
        anchors.leftMargin: Theme.spacing
        anchors.verticalCenter: parent.verticalCenter
        spacing: Theme.spacing
        Icon {
            name: caption.leadingSymbol
            size: 14
            color: caption.textColor
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    Text {
        id: text
        anchors.left: leading.right
        anchors.leftMargin: Theme.spacing
        anchors.right: trailing.left
        anchors.rightMargin: Theme.spacing
        anchors.verticalCenter: parent.verticalCenter
        text: caption.prompt
        color: caption.textColor
        textFormat: Text.PlainText
        font.pixelSize: 12
        elide: Text.ElideRight
        maximumLineCount: 1
        wrapMode: Text.NoWrap
    }
    Row {
        id: trailing
        anchors.right: parent.right
        anchors.rightMargin: Theme.spacing
        anchors.verticalCenter: parent.verticalCenter
        spacing: Theme.spacing
        Icon {
            name: "slider.horizontal.below.rectangle"
            size: 14
            color: caption.textColor
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            objectName: "balanceText"
            text: Caption.balanceText(caption.strength)
            color: caption.textColor
            font.pixelSize: 12
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
