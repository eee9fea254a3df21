import QtQuick

// One of our symbols, tinted, rendered at the display's pixel density.
Image {
    id: icon
    required property string name
    property color color: "black"
    property real size: 20

    width: size
    height: size
    fillMode: Image.PreserveAspectFit
    smooth: true
    source: "image://icon/" + name + "/" + color.toString().slice(1, 7)
    sourceSize: Qt.size(Math.ceil(size * Screen.devicePixelRatio), Math.ceil(size * Screen.devicePixelRatio))
    opacity: color.a
}
