import QtQuick
import QtQuick.Window

Window {
    id: window
    objectName: "mainWindow"
    width: 1180
    height: 800
    minimumWidth: 480
    minimumHeight: 480
    visible: true
    title: Qt.application.displayName
    color: Theme.screenGrey

    ContentView {
        anchors.fill: parent
    }
}
