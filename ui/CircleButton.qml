import QtQuick

// A 30-point grey circle with a small white symbol.
Item {
    id: button
    required property string symbol
    property string accessibleName
    property real fillOpacity: 0.95
    signal clicked

    width: 30
    height: 30
    Accessible.role: Accessible.Button
    Accessible.name: accessibleName

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: Theme.grey
        opacity: tap.pressed ? 0.7 : button.fillOpacity
    }
    Icon {
        anchors.centerIn: parent
        name: button.symbol
        color: "white"
        size: 13
    }
    TapHandler {
        id: tap
        onTapped: button.clicked()
    }
}
