import QtQuick
import QtQuick.Controls
import Sketchmind.Drawing
import Sketchmind.Ui

// The drawing tools: ink (pen, pencil, marker, eraser), a few colours and widths. Shown while
// the canvas holds the focus with the picker requested. Never wider than `maximumWidth`: the
// three groups share one line while they fit, else they take two lines (then three), each
// line centred. A group wider than a line wraps within itself.
Rectangle {
    id: toolPalette
    required property ToolPicker picker
    property real maximumWidth: 10000

    readonly property real padding: 12
    readonly property real cellSpacing: 6
    readonly property real rowHeight: 36
    readonly property real lineSpacing: 4
    readonly property real separatorSpace: 1 + 2 * cellSpacing

    readonly property real room: Math.max(0, maximumWidth - 2 * padding)
    // Cell widths of the three groups, as the delegates below draw them.
    readonly property real inkCell: 36
    readonly property real colourCell: 28
    readonly property real widthCell: 30
    readonly property int colourCount: colourCells.count
    readonly property int widthCount: widthCells.count
    // Each group on one line, unwrapped.
    readonly property real inkWidth: lineOf(inks.length, inkCell)
    readonly property real colourWidth: lineOf(colourCount, colourCell)
    readonly property real widthWidth: lineOf(widthCount, widthCell)
    function lineOf(count, cell) {
        return count > 0 ? count * cell + (count - 1) * cellSpacing : 0
    }
    // 1: all groups on one line; 2: ink and colours, then widths; 3: ink and widths, then
    // colours; 4: one group per line.
    readonly property int arrangement: {
        if (inkWidth + colourWidth + widthWidth + 2 * separatorSpace <= room)
            return 1
        if (inkWidth + colourWidth + separatorSpace <= room)
            return 2
        if (inkWidth + widthWidth + separatorSpace <= room)
            return 3
        return 4
    }
    // What shares the first line with the ink group, and what goes on the line after.
    readonly property Item besideInk: arrangement === 3 ? widthGroup : arrangement === 4 ? null : colourGroup
    readonly property real firstLineWidth: arrangement === 1
        ? inkWidth + colourWidth + widthWidth + 2 * separatorSpace
        : besideInk ? inkGroup.width + separatorSpace + besideInk.width : inkGroup.width
    readonly property real contentWidth: Math.max(firstLineWidth, colourGroup.width, widthGroup.width)

    visible: picker && picker.visible
    width: contentWidth + 2 * padding
    height: layout.height + 16
    radius: Math.min(26, height / 2)
    color: "white"
    border.color: Qt.rgba(0, 0, 0, 0.08)

    readonly property var inks: [
        { symbol: "pencil.tip", name: qsTr("Pen") },
        { symbol: "pencil", name: qsTr("Pencil") },
        { symbol: "highlighter", name: qsTr("Marker") },
        { symbol: "eraser", name: qsTr("Eraser") }
    ]

    Item {
        id: layout
        objectName: "paletteLayout"
        x: toolPalette.padding
        y: 8
        width: toolPalette.contentWidth
        height: Math.max(colourGroup.y + colourGroup.height, widthGroup.y + widthGroup.height)

        PaletteGroup {
            id: inkGroup
            objectName: "inkGroup"
            picker: toolPalette.picker
            x: (layout.width - toolPalette.firstLineWidth) / 2
            y: 0
            width: Math.min(toolPalette.inkWidth, toolPalette.room)
            spacing: toolPalette.cellSpacing
            Repeater {
                model: toolPalette.inks
                delegate: PaletteCell {
                    id: inkCell
                    required property var modelData
                    required property int index
                    // Null once the cell has left its group, while it is torn down.
                    readonly property ToolPicker picker: (inkCell.parent as PaletteGroup)?.picker ?? null
                    chosen: inkCell.picker !== null && inkCell.picker.inkType === index
                    width: 36 // inkCell
                    height: 36
                    accessibleName: modelData.name
                    background: Rectangle {
                        radius: 10
                        color: inkCell.chosen ? Qt.rgba(0, 0, 0, 0.1) : "transparent"
                        FocusRing {
                            shown: inkCell.visualFocus
                            radius: 12
                        }
                    }
                    toolTipText: inkCell.picker
                                 ? qsTr("%1 (%2)").arg(modelData.name).arg(inkCell.picker.inkKeys[index])
                                 : modelData.name
                    contentItem: Item {
                        Icon {
                            anchors.centerIn: parent
                            name: inkCell.modelData.symbol
                            size: 22
                            color: "#1c1c1e"
                        }
                    }
                    onClicked: inkCell.choose()
                    function choose() { inkCell.picker.inkType = inkCell.index }
                }
            }
        }

        Separator {
            visible: toolPalette.besideInk !== null
            x: inkGroup.x + inkGroup.width + toolPalette.cellSpacing
            y: (toolPalette.rowHeight - height) / 2
        }

        PaletteGroup {
            id: colourGroup
            objectName: "colourGroup"
            picker: toolPalette.picker
            x: toolPalette.besideInk === colourGroup
               ? inkGroup.x + inkGroup.width + toolPalette.separatorSpace
               : (layout.width - width) / 2
            y: toolPalette.besideInk === colourGroup ? 0 : inkGroup.height + toolPalette.lineSpacing
            width: Math.min(toolPalette.colourWidth, toolPalette.room)
            spacing: toolPalette.cellSpacing
            Repeater {
                id: colourCells
                model: toolPalette.picker ? toolPalette.picker.colors : []
                delegate: PaletteCell {
                    id: colourCell
                    required property color modelData
                    readonly property ToolPicker picker: (colourCell.parent as PaletteGroup)?.picker ?? null
                    chosen: colourCell.picker !== null && Qt.colorEqual(colourCell.picker.color, modelData)
                    width: 28 // colourCell
                    height: 36
                    accessibleName: colourCell.picker ? colourCell.picker.colorName(modelData) : ""
                    background: Item {
                        Rectangle {
                            anchors.centerIn: parent
                            width: 24
                            height: 24
                            radius: 12
                            color: colourCell.modelData
                            border.width: colourCell.chosen ? 3 : 1
                            border.color: colourCell.chosen ? "#0a84ff" : Qt.rgba(0, 0, 0, 0.2)
                            FocusRing { shown: colourCell.visualFocus }
                        }
                    }
                    onClicked: colourCell.choose()
                    function choose() { colourCell.picker.color = colourCell.modelData }
                }
            }
        }

        Separator {
            visible: toolPalette.arrangement === 1
            x: colourGroup.x + colourGroup.width + toolPalette.cellSpacing
            y: (toolPalette.rowHeight - height) / 2
        }

        PaletteGroup {
            id: widthGroup
            objectName: "widthGroup"
            picker: toolPalette.picker
            x: toolPalette.arrangement === 1
               ? colourGroup.x + colourGroup.width + toolPalette.separatorSpace
               : toolPalette.besideInk === widthGroup
                 ? inkGroup.x + inkGroup.width + toolPalette.separatorSpace
                 : (layout.width - width) / 2
            y: toolPalette.arrangement === 1 || toolPalette.besideInk === widthGroup
               ? 0 : colourGroup.y + colourGroup.height + toolPalette.lineSpacing
            width: Math.min(toolPalette.widthWidth, toolPalette.room)
            spacing: toolPalette.cellSpacing
            Repeater {
                id: widthCells
                model: toolPalette.picker ? toolPalette.picker.widths : []
                delegate: PaletteCell {
                    id: widthCell
                    required property real modelData
                    readonly property ToolPicker picker: (widthCell.parent as PaletteGroup)?.picker ?? null
                    chosen: widthCell.picker !== null && widthCell.picker.width === modelData
                    width: 30 // widthCell
                    height: 36
                    accessibleName: qsTr("Width %1").arg(modelData)
                    background: Rectangle {
                        radius: 10
                        color: widthCell.chosen ? Qt.rgba(0, 0, 0, 0.1) : "transparent"
                        FocusRing {
                            shown: widthCell.visualFocus
                            radius: 12
                        }
                    }
                    toolTipText: qsTr("Width %1 ([ narrower, ] wider)").arg(modelData)
                    contentItem: Item {
                        Rectangle {
                            anchors.centerIn: parent
                            width: Math.min(22, Math.max(3, widthCell.modelData))
                            height: width
                            radius: width / 2
                            color: "#1c1c1e"
                        }
                    }
                    onClicked: widthCell.choose()
                    function choose() { widthCell.picker.width = widthCell.modelData }
                }
            }
        }
    }

    // A choice in one of the rows, reported as checked while it is the chosen one.
    // Only the chosen cell of a row takes Tab; the arrows move along the row.
    component PaletteCell: AbstractButton {
        id: cell
        property bool chosen
        property string accessibleName
        property string toolTipText: accessibleName
        padding: 0
        // Checkable, so that a screen reader hears "checked"; the picker decides what is
        // checked: a click's own toggling is put back under the binding at once.
        checkable: true
        checked: chosen
        onToggled: cell.checked = Qt.binding(() => cell.chosen)
        focusPolicy: chosen ? Qt.StrongFocus : Qt.ClickFocus
        Accessible.name: accessibleName
        ToolTip.text: toolTipText
        ToolTip.visible: hovered || visualFocus
        ToolTip.delay: 600
        Keys.onReturnPressed: cell.clicked()
        Keys.onEnterPressed: cell.clicked()
        Keys.onLeftPressed: (cell.parent as PaletteGroup).step(cell, -1)
        Keys.onRightPressed: (cell.parent as PaletteGroup).step(cell, 1)
    }

    component Separator: Rectangle {
        width: 1
        height: 28
        color: Qt.rgba(0, 0, 0, 0.12)
    }
}
