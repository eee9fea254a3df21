import QtQuick
import Sketchmind.Drawing

// The drawing tools: ink (pen, pencil, marker, eraser), a few colours and widths. Shown while
// the canvas holds the focus with the picker requested.
Rectangle {
    id: toolPalette
    required property ToolPicker picker

    visible: picker && picker.visible
    width: layout.implicitWidth + 24
    height: 52
    radius: 26
    color: "white"
    border.color: Qt.rgba(0, 0, 0, 0.08)

    readonly property var inks: [
        { symbol: "pencil.tip", name: qsTr("Pen") },
        { symbol: "pencil", name: qsTr("Pencil") },
        { symbol: "highlighter", name: qsTr("Marker") },
        { symbol: "eraser", name: qsTr("Eraser") }
    ]

    Row {
        id: layout
        anchors.centerIn: parent
        spacing: 6

        Repeater {
            model: toolPalette.inks
            delegate: Rectangle {
                required property var modelData
                required property int index
                width: 36
                height: 36
                radius: 10
                color: toolPalette.picker.inkType === index ? Qt.rgba(0, 0, 0, 0.1) : "transparent"
                Accessible.role: Accessible.Button
                Accessible.name: modelData.name
                Icon {
                    anchors.centerIn: parent
                    name: parent.modelData.symbol
                    size: 22
                    color: "#1c1c1e"
                }
                TapHandler { onTapped: toolPalette.picker.inkType = parent.index }
            }
        }

        Rectangle { width: 1; height: 28; color: Qt.rgba(0, 0, 0, 0.12); anchors.verticalCenter: parent.verticalCenter }

        Repeater {
            model: toolPalette.picker ? toolPalette.picker.colors : []
            delegate: Item {
                required property color modelData
                width: 30
                height: 36
                Rectangle {
                    anchors.centerIn: parent
                    width: 24
                    height: 24
                    radius: 12
                    color: parent.modelData
                    border.width: Qt.colorEqual(toolPalette.picker.color, parent.modelData) ? 3 : 1
                    border.color: Qt.colorEqual(toolPalette.picker.color, parent.modelData) ? "#0a84ff" : Qt.rgba(0, 0, 0, 0.2)
                }
                TapHandler { onTapped: toolPalette.picker.color = parent.modelData }
            }
        }

        Rectangle { width: 1; height: 28; color: Qt.rgba(0, 0, 0, 0.12); anchors.verticalCenter: parent.verticalCenter }

        Repeater {
            model: toolPalette.picker ? toolPalette.picker.widths : []
            delegate: Rectangle {
                required property real modelData
                width: 32
                height: 36
                radius: 10
                color: toolPalette.picker.width === modelData ? Qt.rgba(0, 0, 0, 0.1) : "transparent"
                Rectangle {
                    anchors.centerIn: parent
                    width: Math.min(22, Math.max(3, parent.modelData))
                    height: width
                    radius: width / 2
                    color: "#1c1c1e"
                }
                TapHandler { onTapped: toolPalette.picker.width = parent.modelData }
            }
        }
    }
}
