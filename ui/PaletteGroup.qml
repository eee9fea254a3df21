import QtQuick
import Sketchmind.Drawing

// One group of cells of the tool palette. The cells are a Repeater's delegates: they reach
// the picker through this group, their parent.
Flow {
    required property ToolPicker picker
}
