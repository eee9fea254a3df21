import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Sketchmind.Ui

// The balance between sketch and description, with the balance tip under it while the
// sheet is open.
Item {
    id: balance
    required property ControlsSheet sheet
    implicitHeight: slider.implicitHeight
    // Under the row while its tip shows there; a layout that makes this room sets
    // tipRoomMade.
    readonly property real tipRoom: tip.roomBelow
    property bool tipRoomMade: false
    RowLayout {
        anchors.fill: parent
        spacing: Theme.spacing
        Icon { name: "photo"; color: Theme.grey; size: 20 }
        Slider {
            id: slider
            objectName: "balanceSlider"
            Accessible.name: qsTr("Balance between sketch and description")
            Layout.fillWidth: true
            from: 0
            to: 1
            stepSize: 0
            value: balance.sheet.screen.strength
            onMoved: balance.sheet.screen.strength = value
        }
        Icon { name: "character.cursor.ibeam"; color: Theme.grey; size: 20 }
    }
    TipPopover {
        id: tip
        tipId: "StrengthTip"
        roomMadeBelow: balance.tipRoomMade
        target: balance
        // The arrow points at the slider's handle, not at the row's empty edge.
        pointAt: slider.handle
        active: balance.sheet.opened
    }
}
