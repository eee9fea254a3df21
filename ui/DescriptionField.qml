import QtQuick
import QtQuick.Controls
import Sketchmind.Ui

// The controls sheet's description field, red-edged while the description is not valid, with
// the description tip under it while the sheet is open.
Item {
    id: fieldBox
    required property ControlsSheet sheet
    property bool filled: false
    implicitHeight: Math.max(field.implicitHeight, 20) + 24
    // Under the field while its tip shows there; a layout that makes this room sets
    // tipRoomMade.
    readonly property real tipRoom: tip.roomBelow
    property bool tipRoomMade: false
    Rectangle {
        anchors.fill: parent
        radius: 5
        color: fieldBox.filled ? (Theme.dark ? Theme.screen : "white") : "transparent"
        border.width: 2
        border.color: fieldBox.sheet.valid ? Qt.rgba(Theme.grey.r, Theme.grey.g, Theme.grey.b, 0.4) : Theme.red
    }
    TextField {
        id: field
        objectName: "descriptionField"
        anchors.fill: parent
        // Where the keyboard lands when the sheet opens.
        focus: true
        anchors.margins: 12
        padding: 0
        background: null
        placeholderText: "Type description of the image"
        Accessible.name: qsTr("Description")
        font.pixelSize: 17
        text: fieldBox.sheet.screen.prompt
        onTextEdited: fieldBox.sheet.screen.prompt = text
    }
    TipPopover {
        id: tip
        tipId: "DescriptionTip"
        roomMadeBelow: fieldBox.tipRoomMade
        target: fieldBox
        active: fieldBox.sheet.opened
    }
}
