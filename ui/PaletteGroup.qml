import QtQuick
import Sketchmind.Drawing

// One group of cells of the tool palette. The cells are a Repeater's delegates: they reach
// the picker through this group, their parent. The group is one row for the keyboard: Tab
// reaches its chosen cell, the arrow keys choose the cell before or after it.
Flow {
    id: group
    required property ToolPicker picker

    // The cell `delta` steps from `cell`, clamped to the row's ends, chosen and focused.
    function step(cell: Item, delta: int) {
        const cells = []
        for (let i = 0; i < group.children.length; ++i) {
            const child = group.children[i]
            if (typeof child.choose === "function")
                cells.push(child)
        }
        const at = cells.indexOf(cell)
        if (at < 0 || cells.length === 0)
            return
        const next = cells[Math.max(0, Math.min(cells.length - 1, at + delta))]
        next.choose()
        next.forceActiveFocus(Qt.TabFocusReason)
    }
}
