import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Sketchmind.Ui

// The controls sheet's rows under a portrait arrangement.
ColumnLayout {
    id: content
    objectName: "sheetPortrait"
    required property ControlsSheet sheet
    spacing: 8
    anchors.fill: parent
    anchors.margins: Theme.spacing
    anchors.topMargin: Theme.spacing + 6

    RowLayout {
        spacing: Theme.spacing
        Layout.fillWidth: true
        Icon {
            objectName: "invalidMark"
            visible: !content.sheet.valid
            name: "exclamationmark.circle"
            color: Theme.red
            size: 18
        }
        Label { text: "Description"; font.pixelSize: 17 }
        Item { Layout.fillWidth: true }
        AbstractButton {
            id: idea
            objectName: "ideaButton"
            padding: 8
            focusPolicy: Qt.StrongFocus
            Accessible.role: Accessible.Button
            Accessible.name: "Get idea"
            contentItem: Row {
                spacing: 6
                Label {
                    text: "Get idea"
                    font.bold: true
                    font.pixelSize: 15
                    color: Theme.accent
                    anchors.verticalCenter: parent.verticalCenter
                }
                Icon {
                    name: "wand.and.stars"
                    color: Theme.accent
                    size: 17
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
            background: Rectangle {
                radius: 12
                color: "black"
                opacity: idea.pressed ? 0.8 : 1
                FocusRing {
                    shown: idea.visualFocus
                    radius: 15
                }
            }
            onClicked: content.sheet.screen.prompt = Ideas.pick()
        }
        Button {
            objectName: "doneButton"
            text: "Done"
            Accessible.name: text
            flat: true
            font.pixelSize: 17
            font.bold: true
            topPadding: 4
            bottomPadding: 4
            onClicked: content.sheet.screen.appState.showSettings = false
        }
    }
    // A tip under a row pushes the rows below it down (the sheet grows with its rows) rather
    // than covering them.
    DescriptionField {
        id: field
        sheet: content.sheet
        Layout.fillWidth: true
        Layout.bottomMargin: field.tipRoom
        tipRoomMade: true
        filled: false
    }
    BalanceRow {
        id: balance
        sheet: content.sheet
        Layout.fillWidth: true
        Layout.bottomMargin: balance.tipRoom
        tipRoomMade: true
    }
    SeedRow { sheet: content.sheet; Layout.fillWidth: true }
    Item { Layout.fillHeight: true }
}
