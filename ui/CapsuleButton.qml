import QtQuick

// A symbol in white, inset 6 points, on a grey capsule.
Item {
    id: button
    required property string symbol
    property string accessibleName
    signal clicked

    implicitWidth: glyph.width + 12
    implicitHeight: glyph.height + 12
    width: implicitWidth
    height: implicitHeight

    Accessible.role: Accessible.Button
    Accessible.name: accessibleName

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: Theme.grey
        opacity: tap.pressed ? 0.7 : 1
    }
    Icon {
        id: glyph
        anchors.centerIn: parent
        name: button.symbol
        color: "white"
        size: 20
    }
    TapHandler {
        id: tap
        onTapped: button.clicked()
    }
}
