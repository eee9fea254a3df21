import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Sketchmind.Ui

// The controls sheet's rows under a landscape arrangement, with "Done" on top.
ColumnLayout {
    id: content
    objectName: "sheetLandscape"
    required property ControlsSheet sheet
    spacing: 6
    anchors.fill: parent
    anchors.margins: Theme.spacing
    anchors.topMargin: 4

    // The navigation bar with "Done" at its trailing side.
    RowLayout {
        Layout.fillWidth: true
        Item { Layout.fillWidth: true }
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
        AbstractButton {
            id: help
            objectName: "helpButton"
            implicitWidth: 22
            implicitHeight: 22
            focusPolicy: Qt.StrongFocus
            Accessible.role: Accessible.Button
            Accessible.name: qsTr("About the description")
            Accessible.description: ToolTip.text
            ToolTip.visible: hovered || visualFocus
            ToolTip.text: "Just do something for now okay?"
            contentItem: Icon { name: "questionmark.circle.fill"; color: "#0a84ff"; size: 20 }
            background: Item { FocusRing { shown: help.visualFocus } }
        }
        Item { Layout.fillWidth: true }
        Button {
            objectName: "ideaButton"
            flat: true
            Accessible.name: "Get idea"
            contentItem: Row {
                spacing: 6
                Label { text: "Get idea"; font.pixelSize: 15; color: Theme.link; anchors.verticalCenter: parent.verticalCenter }
                Icon { name: "wand.and.stars"; color: Theme.link; size: 17; anchors.verticalCenter: parent.verticalCenter }
            }
            onClicked: content.sheet.screen.prompt = Ideas.pick()
        }
    }
    DescriptionField { sheet: content.sheet; Layout.fillWidth: true; filled: true }
    BalanceRow { sheet: content.sheet; Layout.fillWidth: true }
    SeedRow { sheet: content.sheet; Layout.fillWidth: true }
    Item { Layout.fillHeight: true }
}
