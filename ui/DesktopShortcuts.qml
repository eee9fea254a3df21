import QtQuick
import Sketchmind.Ui
import Sketchmind.Drawing

// The keyboard's ways to the drawing: pictures in and out, the canvas's zoom and the tools.
// Letters and brackets go to a text field first when it has the focus (it takes them as
// typing), so they only pick tools elsewhere.
Item {
    id: keys
    required property MainScreen screen
    required property FileDialogs dialogs
    readonly property CanvasView canvas: screen.viewModel.canvasView
    readonly property ToolPicker picker: screen.viewModel.toolPicker

    Shortcut {
        sequences: ["Ctrl+O"]
        onActivated: keys.dialogs.openPicture()
    }
    Shortcut {
        sequences: ["Ctrl+V"]
        onActivated: keys.screen.files.pastePicture()
    }
    Shortcut {
        sequences: ["Ctrl+E"]
        onActivated: keys.dialogs.exportSketch()
    }
    Shortcut {
        sequences: ["Ctrl+=", "Ctrl++"]
        onActivated: keys.canvas.zoomIn()
    }
    Shortcut {
        sequences: ["Ctrl+-"]
        onActivated: keys.canvas.zoomOut()
    }
    Shortcut {
        sequences: ["Ctrl+0"]
        onActivated: keys.canvas.fitToView()
    }
    // Pen, pencil, marker, eraser: the picker's keys, in the order of InkType.
    Shortcut {
        sequences: [keys.picker.inkKeys[0]]
        onActivated: keys.picker.pressInkKey(0)
    }
    Shortcut {
        sequences: [keys.picker.inkKeys[1]]
        onActivated: keys.picker.pressInkKey(1)
    }
    Shortcut {
        sequences: [keys.picker.inkKeys[2]]
        onActivated: keys.picker.pressInkKey(2)
    }
    Shortcut {
        sequences: [keys.picker.inkKeys[3]]
        onActivated: keys.picker.pressInkKey(3)
    }
    Shortcut {
        sequences: ["["]
        onActivated: keys.picker.narrower()
    }
    Shortcut {
        sequences: ["]"]
        onActivated: keys.picker.wider()
    }
}
