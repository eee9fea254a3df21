import QtQuick

// The ring around the control that holds the keyboard focus (shown for keyboard focus only,
// not after a click): fills its parent, 3 px outside it.
Rectangle {
    property bool shown: false
    anchors.fill: parent
    anchors.margins: -3
    radius: height / 2
    color: "transparent"
    border.width: 2
    border.color: Theme.focusRing
    visible: shown
}
