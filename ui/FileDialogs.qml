import QtQuick
import QtQuick.Dialogs
import Sketchmind.Ui

// The file dialogs of the screen: saving a picture where the user chooses. The dialogs only
// ask; what is written, and in which format, is decided in C++.
Item {
    id: dialogs
    required property MainScreen screen

    // Opens the "save as" dialog for `bytes` (a JPEG or PNG); nothing without a picture.
    function saveAs(bytes) {
        if (!bytes || bytes.byteLength === 0)
            return
        saveAsDialog.bytes = bytes
        saveAsDialog.currentFolder = Photos.saveAsFolder
        saveAsDialog.selectedFile = Photos.saveAsFolder + "/" + Photos.suggestedName(bytes)
        saveAsDialog.open()
    }

    FileDialog {
        id: saveAsDialog
        objectName: "saveAsDialog"
        property var bytes
        title: qsTr("Save Image As")
        fileMode: FileDialog.SaveFile
        // The name's suffix picks the format; a name without one keeps the picture's own.
        nameFilters: [qsTr("PNG or JPEG pictures (*.png *.jpg *.jpeg)")]
        onAccepted: {
            Photos.saveAs(bytes, selectedFile)
            bytes = undefined
        }
        onRejected: bytes = undefined
    }
}
