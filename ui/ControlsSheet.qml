import QtQuick
import Sketchmind.Ui
import QtQuick.Controls
import QtQuick.Layouts
import Sketchmind.State

// The controls sheet: description, "Get idea", and the balance between sketch and
// description. One fixed height, 27 percent of the window (or what its rows need, if more);
// shown while the application state's showSettings is true, and dismissing it writes false
// back.
Drawer {
    id: sheet
    required property MainScreen screen
    readonly property bool valid: DescriptionRules.isValid(screen.prompt)

    edge: Qt.BottomEdge
    width: parent ? parent.width : 0
    // 27 percent of the window, but never less than its rows need: in a small window the
    // field and the slider stay reachable.
    readonly property real rowsHeight: loader.item
        ? loader.item.implicitHeight + loader.item.anchors.topMargin + loader.item.anchors.bottomMargin
        : 0
    height: Math.min(parent ? parent.height : 0,
                     Math.max(Math.round((parent ? parent.height : 0) * 0.27), Math.ceil(rowsHeight)))
    // Opened only by the flag, never by a swipe from the edge.
    dragMargin: 0
    modal: true
    padding: 0

    background: Rectangle {
        color: sheet.screen.isPortrait ? "white" : Qt.rgba(242 / 255, 242 / 255, 247 / 255, 1)
        radius: 12
        Rectangle { // square off the lower corners
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 12
            color: parent.color
        }
        Rectangle { // grabber
            width: 36
            height: 5
            radius: 2.5
            color: Qt.rgba(0, 0, 0, 0.18)
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.top: parent.top
            anchors.topMargin: 5
        }
    }

    Connections {
        target: AppStateManager
        function onShowSettingsChanged() {
            if (AppStateManager.showSettings && !sheet.opened && !sheet.visible)
                sheet.open()
            else if (!AppStateManager.showSettings && sheet.visible)
                sheet.close()
        }
    }
    onClosed: {
        if (AppStateManager.showSettings)
            AppStateManager.showSettings = false
    }
    onAboutToShow: loader.active = true

    // The variant is chosen from the arrangement that came on screen last, when the content
    // is built.
    Loader {
        id: loader
        anchors.fill: parent
        active: false
        sourceComponent: sheet.screen.isPortrait ? portraitContent : landscapeContent
    }

    Component {
        id: portraitContent
        ColumnLayout {
            objectName: "sheetPortrait"
            spacing: 8
            anchors.fill: parent
            anchors.margins: Theme.spacing
            anchors.topMargin: Theme.spacing + 6

            RowLayout {
                spacing: Theme.spacing
                Layout.fillWidth: true
                Icon {
                    objectName: "invalidMark"
                    visible: !sheet.valid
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
                    }
                    onClicked: sheet.screen.prompt = Ideas.pick()
                }
            }
            DescriptionField { Layout.fillWidth: true; filled: false }
            BalanceRow { Layout.fillWidth: true }
            SeedRow { Layout.fillWidth: true }
            Item { Layout.fillHeight: true }
        }
    }

    Component {
        id: landscapeContent
        ColumnLayout {
            objectName: "sheetLandscape"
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
                    flat: true
                    font.pixelSize: 17
                    font.bold: true
                    topPadding: 4
                    bottomPadding: 4
                    onClicked: AppStateManager.showSettings = false
                }
            }
            RowLayout {
                spacing: Theme.spacing
                Layout.fillWidth: true
                Icon {
                    objectName: "invalidMark"
                    visible: !sheet.valid
                    name: "exclamationmark.circle"
                    color: Theme.red
                    size: 18
                }
                Label { text: "Description"; font.pixelSize: 17 }
                AbstractButton {
                    objectName: "helpButton"
                    implicitWidth: 22
                    implicitHeight: 22
                    ToolTip.visible: hovered
                    ToolTip.text: "Just do something for now okay?"
                    contentItem: Icon { name: "questionmark.circle.fill"; color: "#0a84ff"; size: 20 }
                }
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "ideaButton"
                    flat: true
                    contentItem: Row {
                        spacing: 6
                        Label { text: "Get idea"; font.pixelSize: 15; color: "#0a84ff"; anchors.verticalCenter: parent.verticalCenter }
                        Icon { name: "wand.and.stars"; color: "#0a84ff"; size: 17; anchors.verticalCenter: parent.verticalCenter }
                    }
                    onClicked: sheet.screen.prompt = Ideas.pick()
                }
            }
            DescriptionField { Layout.fillWidth: true; filled: true }
            BalanceRow { Layout.fillWidth: true }
            SeedRow { Layout.fillWidth: true }
            Item { Layout.fillHeight: true }
        }
    }

    component DescriptionField: Item {
        id: fieldBox
        property bool filled: false
        implicitHeight: Math.max(field.implicitHeight, 20) + 24
        Rectangle {
            anchors.fill: parent
            radius: 5
            color: fieldBox.filled ? "white" : "transparent"
            border.width: 2
            border.color: sheet.valid ? Qt.rgba(Theme.grey.r, Theme.grey.g, Theme.grey.b, 0.4) : Theme.red
        }
        TextField {
            id: field
            objectName: "descriptionField"
            anchors.fill: parent
            anchors.margins: 12
            padding: 0
            background: null
            placeholderText: "Type description of the image"
            font.pixelSize: 17
            text: sheet.screen.prompt
            onTextEdited: sheet.screen.prompt = text
        }
        TipPopover {
            tipId: "DescriptionTip"
            target: fieldBox
            active: sheet.opened
        }
    }

    // The seed of the requests: a new variation picks another and sends the drawing again;
    // Reset goes back to the fixed one. Shown so a good picture can be made again.
    component SeedRow: RowLayout {
        spacing: Theme.spacing
        Icon { name: "die.face.3"; color: Theme.grey; size: 18 }
        Label {
            objectName: "seedLabel"
            text: qsTr("Seed %1").arg(String(sheet.screen.seed))
            font.pixelSize: 14
        }
        Item { Layout.fillWidth: true }
        Button {
            objectName: "newVariationButton"
            text: qsTr("New variation")
            flat: true
            font.pixelSize: 14
            topPadding: 2
            bottomPadding: 2
            onClicked: sheet.screen.newVariation()
        }
        Button {
            objectName: "resetSeedButton"
            text: qsTr("Reset")
            flat: true
            enabled: sheet.screen.isVariation
            font.pixelSize: 14
            topPadding: 2
            bottomPadding: 2
            onClicked: sheet.screen.resetSeed()
        }
    }

    component BalanceRow: Item {
        id: balance
        implicitHeight: slider.implicitHeight
        RowLayout {
            anchors.fill: parent
            spacing: Theme.spacing
            Icon { name: "photo"; color: Theme.grey; size: 20 }
            Slider {
                id: slider
                objectName: "balanceSlider"
                Layout.fillWidth: true
                from: 0
                to: 1
                stepSize: 0
                value: sheet.screen.strength
                onMoved: sheet.screen.strength = value
            }
            Icon { name: "character.cursor.ibeam"; color: Theme.grey; size: 20 }
        }
        TipPopover {
            tipId: "StrengthTip"
            target: balance
            // The arrow points at the slider's handle, not at the row's empty edge.
            pointAt: slider.handle
            active: sheet.opened
        }
    }
}
