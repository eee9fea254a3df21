import QtQuick

// Opens and closes the controls sheet. Portrait: a tall tab half tucked behind the leading
// edge with the dots stacked; landscape: a wide button with the dots side by side.
Item {
    id: button
    required property bool portrait
    signal clicked

    Accessible.role: Accessible.Button
    Accessible.name: qsTr("Controls")

    // Portrait: 24 top and bottom, 6 + 12 leading, 6 trailing; landscape: 20 and 8.
    readonly property real glyphW: portrait ? 20 : 20
    readonly property real glyphH: portrait ? 20 : 20
    implicitWidth: portrait ? 6 + 12 + glyphW + 6 : Theme.spacing + glyphW + Theme.spacing
    implicitHeight: portrait ? 24 + glyphH + 24 : 20 + glyphH + 20
    width: implicitWidth
    height: implicitHeight

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: Theme.accent
        opacity: tap.pressed ? 0.8 : 1
    }
    Icon {
        name: "ellipsis"
        size: 20
        color: "black"
        rotation: button.portrait ? 90 : 0
        x: button.portrait ? 6 + 12 : Theme.spacing
        anchors.verticalCenter: parent.verticalCenter
    }
    TapHandler {
        id: tap
        onTapped: button.clicked()
    }
}
