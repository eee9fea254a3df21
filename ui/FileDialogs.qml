import QtQuick
import QtQuick.Dialogs
import Sketchmind.Ui

// The file dialogs of the screen: saving a picture where the user chooses, putting a picture
// under the ink, exporting the sketch. The dialogs only ask; what is read or written, and in
// which format, is decided in C++.
Item {
    id: dialogs
    required property MainScreen screen
    readonly property SketchFiles files: screen.files

    // Opens the "save as" dialog for `bytes` (a JPEG or PNG); nothing without a picture.
    function saveAs(bytes) {
        if (!bytes || bytes.byteLength === 0)
            return
        saveAsDialog.bytes = bytes
        saveAsDialog.currentFolder = Photos.saveAsFolder
        saveAsDialog.selectedFile = Photos.saveAsFolder + "/" + Photos.suggestedName(bytes)
        saveAsDialog.open()
    }
    function openPicture() {
        openDialog.currentFolder = files.openFolder
        openDialog.open()
    }
    function exportSketch() {
        exportDialog.currentFolder = files.exportFolder
        exportDialog.selectedFile = files.exportFolder + "/" + files.suggestedExportName()
        exportDialog.open()
    }

    FileDialog {
        id: saveAsDialog
        objectName: "saveAsDialog"
        property var bytes
        title: qsTr("Save Image As")
        fileMode: FileDialog.SaveFile
        acceptLabel: qsTr("Save")
        // The name's suffix picks the format; a name without one keeps the picture's own.
        nameFilters: [qsTr("PNG or JPEG pictures (*.png *.jpg *.jpeg)")]
        onAccepted: {
            Photos.saveAs(bytes, selectedFile)
            bytes = undefined
        }
        onRejected: bytes = undefined
    }

    FileDialog {
        id: openDialog
        objectName: "openPictureDialog"
        title: qsTr("Open a Picture to Draw Over")
        fileMode: FileDialog.OpenFile
        nameFilters: [qsTr("JPEG or PNG pictures (*.jpg *.jpeg *.png *.JPG *.JPEG *.PNG)")]
        onAccepted: dialogs.files.openPicture(selectedFile)
    }

    FileDialog {
        id: exportDialog
        objectName: "exportSketchDialog"
        title: qsTr("Export Sketch")
        fileMode: FileDialog.SaveFile
        acceptLabel: qsTr("Export")
        // The size is chosen with the file's type: one filter per size.
        nameFilters: dialogs.files.exportFilters
        onAccepted: dialogs.files.exportSketch(selectedFile,
                                               dialogs.files.exportSideAt(selectedNameFilter.index))
    }
}
