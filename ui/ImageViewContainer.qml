import QtQuick
import Sketchmind.Ui
import QtQuick.Controls

// The result square: the latest picture, stretched to the square, or the placeholder that
// invites the user to draw; the caption along the bottom (under a picture: what it was made
// from); the download menu over a picture; the session's status in the top leading corner.
Item {
    id: container
    required property MainScreen screen
    required property bool hasImage
    required property string prompt
    required property real strength
    // The picture shown and what it was made from: the live one or a kept one.
    required property var picture
    required property string captionPrompt
    required property real captionStrength
    signal saveRequested
    signal saveAsRequested
    signal drawOverRequested

    readonly property real side: Math.min(width, height)

    Item {
        id: square
        objectName: "resultSquare"
        width: container.side
        height: container.side
        anchors.centerIn: parent

        // Placeholder branch.
        Item {
            anchors.fill: parent
            visible: !container.hasImage
            Rectangle {
                anchors.fill: parent
                radius: Theme.cornerRadius
                color: Qt.rgba(Theme.grey.r, Theme.grey.g, Theme.grey.b, 0.4)
            }
            Column {
                anchors.centerIn: parent
                width: parent.width - 2 * Theme.spacing
                // Smaller in a small square, so that the invitation stays inside it.
                readonly property int titleSize: Math.max(12, Math.min(22, Math.round(width / 15)))
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    font.bold: true
                    font.pixelSize: parent.titleSize
                    color: Theme.text
                    text: "Draw on the canvas,"
                }
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    font.bold: true
                    font.pixelSize: parent.titleSize
                    color: Theme.text
                    text: "you will see AI results here"
                }
            }
            CaptionRow {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                leadingSymbol: "character.cursor.ibeam"
                prompt: container.prompt
                strength: container.strength
            }
        }

        // Picture branch.
        Item {
            anchors.fill: parent
            visible: container.hasImage
            PictureItem {
                objectName: "resultPicture"
                anchors.fill: parent
                Accessible.role: Accessible.Graphic
                Accessible.name: container.captionPrompt.length > 0
                    ? qsTr("Picture of “%1”, balance %2").arg(container.captionPrompt)
                          .arg(Caption.balanceText(container.captionStrength))
                    : qsTr("Picture")
                radius: Theme.cornerRadius
                image: container.picture
            }
            CircleButton {
                id: download
                objectName: "downloadButton"
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: 10
                symbol: "square.and.arrow.down"
                accessibleName: qsTr("Download")
                shortcutId: "save"
                fillOpacity: 1
                // Right-aligned under the button, so it stays inside the square.
                onClicked: {
                    menu.fromKeyboard = download.visualFocus
                    menu.popup(download, download.width - menu.width, download.height + 6)
                }
            }
            Menu {
                id: menu
                objectName: "downloadMenu"
                // Opened from the keyboard, the keyboard starts on the first entry and comes
                // back to the button when the menu closes, instead of landing on the canvas.
                property bool fromKeyboard: false
                onOpened: if (fromKeyboard) currentIndex = 0
                onClosed: if (fromKeyboard) download.forceActiveFocus(Qt.TabFocusReason)
                padding: 6
                background: Rectangle {
                    implicitWidth: 210
                    radius: 12
                    color: Theme.dark ? Theme.surface : "white"
                    border.color: Qt.rgba(0, 0, 0, 0.12)
                }
                MenuItem {
                    id: downloadItem
                    objectName: "downloadImageItem"
                    implicitHeight: 40
                    background: Rectangle {
                        radius: 8
                        color: downloadItem.highlighted ? Qt.rgba(0, 0, 0, 0.07) : "transparent"
                    }
                    contentItem: Row {
                        spacing: Theme.spacing
                        leftPadding: 6
                        Text {
                            text: "Download Image"
                            color: Theme.text
                            font.pixelSize: 15
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Icon {
                            name: "arrow.down.square"
                            size: 17
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                    onTriggered: container.saveRequested()
                }
                MenuItem {
                    id: saveAsItem
                    objectName: "saveImageAsItem"
                    implicitHeight: 40
                    text: qsTr("Save Image As…")
                    background: Rectangle {
                        radius: 8
                        color: saveAsItem.highlighted ? Qt.rgba(0, 0, 0, 0.07) : "transparent"
                    }
                    contentItem: Text {
                        leftPadding: 6
                        text: saveAsItem.text
                        font.pixelSize: 15
                        verticalAlignment: Text.AlignVCenter
                    }
                    onTriggered: container.saveAsRequested()
                }
                MenuItem {
                    id: drawOverItem
                    objectName: "drawOverItem"
                    implicitHeight: 40
                    text: qsTr("Draw Over This Picture")
                    background: Rectangle {
                        radius: 8
                        color: drawOverItem.highlighted ? Qt.rgba(0, 0, 0, 0.07) : "transparent"
                    }
                    contentItem: Text {
                        leftPadding: 6
                        text: drawOverItem.text
                        font.pixelSize: 15
                        verticalAlignment: Text.AlignVCenter
                    }
                    onTriggered: container.drawOverRequested()
                }
            }
            // The caption on a dark band of its own whose lower corners follow the picture's:
            // white on it reads over black, white and everything between.
            Item {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: captionRow.implicitHeight
                clip: true
                Rectangle {
                    width: parent.width
                    height: parent.height + Theme.cornerRadius
                    y: -Theme.cornerRadius
                    radius: Theme.cornerRadius
                    color: Theme.captionBand
                }
                CaptionRow {
                    id: captionRow
                    textColor: Theme.captionText
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    leadingSymbol: "text.magnifyingglass"
                    prompt: container.captionPrompt
                    strength: container.captionStrength
                }
            }
        }

        // What the latest save did: the new file and its folder, or why nothing was saved.
        Rectangle {
            id: saveNotice
            objectName: "saveNotice"
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            // Over a kept picture, above its row of controls rather than under them.
            anchors.bottomMargin: container.screen.history.showingLive ? 34 : 34 + 30 + 8
            // May reach beyond a small square, as far as the container's own edges.
            readonly property real room: Math.max(parent.width, container.width) - 2 * Theme.spacing
            width: Math.min(room, noticeRow.implicitWidth + 24)
            height: noticeRow.implicitHeight + 16
            radius: 12
            color: Photos.noticeFailed ? Qt.rgba(0.55, 0.08, 0.06, 0.92) : Qt.rgba(0.11, 0.11, 0.12, 0.88)
            visible: Photos.noticeVisible
            Accessible.role: Accessible.AlertMessage
            Accessible.name: Photos.noticeText

            Row {
                id: noticeRow
                anchors.centerIn: parent
                spacing: Theme.spacing
                // The text's one-line width, measured apart: a wrapping Text's own implicit
                // width follows the width it is given, which would bind the width to itself.
                TextMetrics {
                    id: noticeMetrics
                    font: noticeText.font
                    text: noticeText.text
                }
                Text {
                    id: noticeText
                    objectName: "saveNoticeText"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(Math.ceil(noticeMetrics.advanceWidth), saveNotice.room - 24
                                    - (openFolder.visible ? openFolder.width + noticeRow.spacing : 0))
                    text: Photos.noticeText
                    textFormat: Text.PlainText
                    color: "white"
                    font.pixelSize: 13
                    wrapMode: Text.Wrap
                    maximumLineCount: 3
                    elide: Text.ElideMiddle
                }
                AbstractButton {
                    id: openFolder
                    objectName: "openFolderButton"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: Photos.canOpenFolder
                    padding: 6
                    Accessible.name: text
                    text: qsTr("Show in Folder")
                    contentItem: Text {
                        text: openFolder.text
                        color: Theme.accent
                        font.pixelSize: 13
                        font.bold: true
                    }
                    background: Rectangle {
                        radius: 8
                        color: openFolder.pressed ? Qt.rgba(1, 1, 1, 0.2) : Qt.rgba(1, 1, 1, 0.1)
                    }
                    onClicked: Photos.openFolder()
                }
            }
        }

        StatusBadge {
            screen: container.screen
            x: 10
            y: 10
            maximumWidth: square.width - 20 - 30 - 10 // clear of the download button
            // In a small square only the symbol shows (its words are its tooltip and its
            // accessible name), so the picture stays in view.
            compact: square.width < 320
        }
    }
}
