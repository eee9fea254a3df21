import QtQuick
import Sketchmind.Symbols

// One of our symbols, tinted, in a square of `size` points.
SymbolIcon {
    property real size: 20

    width: size
    height: size
}
