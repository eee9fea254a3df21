import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Sketchmind.Ui

// The seed of the requests: a new variation picks another and sends the drawing again;
// Reset goes back to the fixed one. Shown so a good picture can be made again.
RowLayout {
    id: seedRow
    required property ControlsSheet sheet
    spacing: Theme.spacing
    Icon { name: "die.face.3"; color: Theme.grey; size: 18 }
    Label {
        objectName: "seedLabel"
        text: qsTr("Seed %1").arg(String(seedRow.sheet.screen.seed))
        font.pixelSize: 14
    }
    Item { Layout.fillWidth: true }
    Button {
        objectName: "newVariationButton"
        text: qsTr("New variation")
        Accessible.name: text
        flat: true
        font.pixelSize: 14
        topPadding: 2
        bottomPadding: 2
        onClicked: seedRow.sheet.screen.newVariation()
    }
    Button {
        objectName: "resetSeedButton"
        text: qsTr("Reset")
        Accessible.name: text
        flat: true
        enabled: seedRow.sheet.screen.isVariation
        font.pixelSize: 14
        topPadding: 2
        bottomPadding: 2
        onClicked: seedRow.sheet.screen.resetSeed()
    }
}
