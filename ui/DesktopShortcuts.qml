import QtQuick
import Sketchmind.Ui
import Sketchmind.Drawing

// The keyboard's ways to the drawing: pictures in and out, the canvas's zoom and the tools.
// Letters and brackets go to a text field first when it has the focus (it takes them as
// typing), so they only pick tools elsewhere. The keys come from the one table of shortcuts
// (shortcuts.cpp), which the F1 sheet lists.
Item {
    id: keys
    required property MainScreen screen
    required property FileDialogs dialogs
    readonly property CanvasView canvas: screen.viewModel.canvasView
    readonly property ToolPicker picker: screen.viewModel.toolPicker

    Shortcut {
        sequences: Shortcuts.sequences("openPicture")
        onActivated: keys.dialogs.openPicture()
    }
    Shortcut {
        sequences: Shortcuts.sequences("pastePicture")
        onActivated: keys.screen.files.pastePicture()
    }
    Shortcut {
        sequences: Shortcuts.sequences("exportSketch")
        onActivated: keys.dialogs.exportSketch()
    }
    Shortcut {
        sequences: Shortcuts.sequences("zoomIn")
        onActivated: keys.canvas.zoomIn()
    }
    Shortcut {
        sequences: Shortcuts.sequences("zoomOut")
        onActivated: keys.canvas.zoomOut()
    }
    Shortcut {
        sequences: Shortcuts.sequences("fit")
        onActivated: keys.canvas.fitToView()
    }
    // Pen, pencil, marker, eraser: the picker's keys (the table takes them from it).
    Shortcut {
        sequences: Shortcuts.sequences("pen")
        onActivated: keys.picker.pressInkKey(0)
    }
    Shortcut {
        sequences: Shortcuts.sequences("pencil")
        onActivated: keys.picker.pressInkKey(1)
    }
    Shortcut {
        sequences: Shortcuts.sequences("marker")
        onActivated: keys.picker.pressInkKey(2)
    }
    Shortcut {
        sequences: Shortcuts.sequences("eraser")
        onActivated: keys.picker.pressInkKey(3)
    }
    Shortcut {
        sequences: Shortcuts.sequences("narrower")
        onActivated: keys.picker.narrower()
    }
    Shortcut {
        sequences: Shortcuts.sequences("wider")
        onActivated: keys.picker.wider()
    }
}
