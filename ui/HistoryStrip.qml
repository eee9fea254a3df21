import QtQuick
import QtQuick.Controls
import Sketchmind.Ui

// The kept pictures as a row of thumbnails, newest first, scrolling sideways when long.
// Choosing one shows it in the result square; the arrow keys step through them while the
// strip has focus, Escape goes back to the live picture. Each thumbnail has a menu (right
// click or long press) to save, copy or delete it; the trailing button clears them all, with
// an undo for a few seconds.
FocusScope {
    id: strip
    objectName: "historyStrip"
    required property PictureHistory history
    signal saveRequested(int index)
    signal saveAsRequested(int index)
    signal drawOverRequested(int index)

    readonly property real thumbnailSide: height - 2 * 6

    // The menu of one kept picture, under its thumbnail.
    function openEntryMenu(index: int, item: Item) {
        entryMenu.entryIndex = index
        entryMenu.popup(item, 0, item.height + 4)
    }

    Accessible.role: Accessible.List
    Accessible.name: qsTr("Kept pictures")

    Rectangle {
        anchors.fill: parent
        radius: 14
        color: Theme.strip
        border.width: strip.activeFocus ? 2 : 0
        border.color: Qt.rgba(0, 0, 0, 0.35)
    }

    Text {
        objectName: "historyHint"
        anchors.verticalCenter: parent.verticalCenter
        anchors.left: parent.left
        anchors.right: clearButton.left
        anchors.margins: 12
        visible: strip.history.count === 0
        elide: Text.ElideRight
        color: Theme.secondaryText
        font.pixelSize: 13
        text: strip.history.removedCount > 0 ? "" : qsTr("Pictures you keep appear here")
    }

    ListView {
        id: list
        objectName: "historyList"
        anchors.left: parent.left
        anchors.right: clearButton.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.margins: 6
        orientation: ListView.Horizontal
        spacing: 6
        clip: true
        focus: true
        activeFocusOnTab: strip.history.count > 0
        Accessible.role: Accessible.List
        Accessible.name: qsTr("Kept pictures")
        model: strip.history
        boundsBehavior: Flickable.StopAtBounds
        highlightFollowsCurrentItem: false
        currentIndex: strip.history.chosenIndex
        onCurrentIndexChanged: if (currentIndex >= 0) positionViewAtIndex(currentIndex, ListView.Contain)
        ScrollBar.horizontal: ScrollBar {
            policy: ScrollBar.AsNeeded
            height: 4
        }

        delegate: Item {
            id: cell
            required property int index
            required property var thumbnail
            required property bool chosen
            required property string prompt
            required property bool unsaved
            // The strip, through the list; null once the cell has left the list.
            readonly property HistoryStrip owner: (cell.ListView.view?.parent as HistoryStrip) ?? null
            width: cell.owner ? cell.owner.thumbnailSide : 0
            height: width
            objectName: "historyEntry" + index
            Accessible.role: Accessible.ListItem
            Accessible.selectable: true
            Accessible.selected: cell.chosen
            Accessible.name: cell.unsaved ? qsTr("%1 (not saved yet)").arg(cell.prompt) : cell.prompt

            PictureItem {
                anchors.fill: parent
                image: cell.thumbnail
                radius: 9
                placeholderColor: Qt.rgba(Theme.grey.r, Theme.grey.g, Theme.grey.b, 100 / 255)
            }
            Rectangle {
                anchors.fill: parent
                radius: 9
                color: "transparent"
                border.width: cell.chosen ? 3 : 0
                border.color: Theme.accent
                Rectangle {
                    anchors.fill: parent
                    anchors.margins: 3
                    radius: 7
                    color: "transparent"
                    border.width: cell.chosen ? 1 : 0
                    border.color: "black"
                }
            }
            // Only in memory: the disk refused it, and it is written again when it can be.
            Rectangle {
                objectName: "unsavedMark"
                visible: cell.unsaved
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 3
                width: 16
                height: 16
                radius: 8
                color: Qt.rgba(0.55, 0.08, 0.06, 1)
                border.color: "white"
                border.width: 1
                Text {
                    anchors.centerIn: parent
                    text: "!"
                    color: "white"
                    font.pixelSize: 11
                    font.bold: true
                }
            }
            TapHandler {
                acceptedButtons: Qt.LeftButton
                onTapped: {
                    cell.owner.history.choose(cell.index)
                    cell.ListView.view.forceActiveFocus()
                }
                onLongPressed: cell.owner.openEntryMenu(cell.index, cell)
            }
            TapHandler {
                acceptedButtons: Qt.RightButton
                onTapped: cell.owner.openEntryMenu(cell.index, cell)
            }
        }

        Keys.onLeftPressed: strip.history.chooseNewer()
        Keys.onRightPressed: strip.history.chooseOlder()
        Keys.onUpPressed: strip.history.chooseNewer()
        Keys.onDownPressed: strip.history.chooseOlder()
        Keys.onEscapePressed: strip.history.showLive()
        Keys.onDeletePressed: {
            if (strip.history.chosenIndex >= 0)
                strip.history.remove(strip.history.chosenIndex)
        }
    }

    // Clear all, or undo the last delete or clear while that is still possible.
    CircleButton {
        id: clearButton
        objectName: strip.history.removedCount > 0 ? "historyUndoButton" : "historyClearButton"
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        visible: strip.history.count > 0 || strip.history.removedCount > 0
        symbol: strip.history.removedCount > 0 ? "arrow.uturn.backward" : "trash"
        accessibleName: strip.history.removedCount > 0 ? qsTr("Undo") : qsTr("Clear kept pictures")
        fillOpacity: 1
        onClicked: {
            if (strip.history.removedCount > 0)
                strip.history.undoRemoval()
            else
                strip.history.clear()
        }
    }
    Text {
        anchors.right: clearButton.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        visible: strip.history.removedCount > 0 && strip.history.count === 0
        font.pixelSize: 13
        color: Theme.text
        text: qsTr("Cleared")
    }
    // The undo stays offered for a few seconds, then the removal is final.
    Timer {
        running: strip.history.removedCount > 0
        interval: 6000
        onTriggered: strip.history.forgetRemoval()
    }

    Menu {
        id: entryMenu
        objectName: "historyEntryMenu"
        property int entryIndex: -1
        MenuItem {
            objectName: "historySaveItem"
            text: "Download Image"
            onTriggered: strip.saveRequested(entryMenu.entryIndex)
        }
        MenuItem {
            objectName: "historySaveAsItem"
            text: qsTr("Save Image As…")
            onTriggered: strip.saveAsRequested(entryMenu.entryIndex)
        }
        MenuItem {
            objectName: "historyDrawOverItem"
            text: qsTr("Draw Over This Picture")
            onTriggered: strip.drawOverRequested(entryMenu.entryIndex)
        }
        MenuItem {
            objectName: "historyCopyItem"
            text: qsTr("Copy")
            onTriggered: strip.history.copyToClipboard(entryMenu.entryIndex)
        }
        MenuItem {
            objectName: "historyDeleteItem"
            text: qsTr("Delete")
            onTriggered: strip.history.remove(entryMenu.entryIndex)
        }
    }
}
