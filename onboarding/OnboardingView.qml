pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic as Basic
import Sketchmind.Onboarding
import Sketchmind.Symbols

// The first-run page. It fills its parent (the main screen's full-screen cover) and keeps it
// covered until the user taps "Continue": the flag is stored, the page slides down and fades
// out, then `finished()` tells the presenter to take the cover down.
Item {
    id: root

    // The page has closed (after its animation): the presenter removes it now.
    signal finished()

    // True from the tap on "Continue" on; the page takes no further input.
    readonly property bool dismissing: closeAnimation.running || internal.closed
    // Milliseconds the closing slide and fade take.
    property int closeDuration: 250
    // The maker's contact page ("Learn more..."); none: the link is left out.
    property url contactUrl

    // The widest the content grows, in pixels; wider windows leave margins either side.
    readonly property real contentWidth: Math.min(520, width - 2 * horizontalMargin)
    readonly property real horizontalMargin: width < 480 ? 24 : 40
    // Short windows (a landscape laptop screen, a split view) get a tighter page.
    readonly property bool compact: height < 640

    QtObject {
        id: internal
        property bool closed: false
    }

    OnboardingConfiguration {
        id: configuration
        contactUrl: root.contactUrl
    }

    OnboardingCoordinator {
        id: coordinator
        onDismissRequested: {
            if (!root.dismissing)
                closeAnimation.start()
        }
    }

    Rectangle {
        id: page
        anchors.fill: parent
        color: configuration.backgroundColor
        transform: Translate {
            id: slide
        }

        // The cover hides the screen below: nothing reaches it while the page is up.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            hoverEnabled: true
            onWheel: wheel => wheel.accepted = true
        }

        Flickable {
            id: scroller
            objectName: "onboardingScroller"
            anchors {
                top: parent.top
                left: parent.left
                right: parent.right
                bottom: footer.top
                bottomMargin: 16
            }
            clip: true
            contentWidth: width
            contentHeight: Math.max(height, body.implicitHeight + 2 * body.verticalMargin)
            boundsBehavior: Flickable.StopAtBounds
            interactive: contentHeight > height

            Basic.ScrollIndicator.vertical: Basic.ScrollIndicator {}

            Column {
                id: body
                objectName: "onboardingBody"

                readonly property real verticalMargin: root.compact ? 24 : 40

                width: root.contentWidth
                x: (scroller.width - width) / 2
                // Centred in the space above the footer while it fits, scrolled otherwise.
                y: Math.max(verticalMargin, (scroller.height - implicitHeight) / 2)

                Image {
                    id: appIcon
                    objectName: "appIcon"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: root.compact ? 64 : 96
                    height: width
                    sourceSize.width: width
                    sourceSize.height: height
                    source: configuration.appIconSource
                    visible: status === Image.Ready
                    smooth: true
                    Accessible.ignored: true
                }

                Item {
                    width: 1
                    height: appIcon.visible ? (root.compact ? 16 : 28) : 0
                }

                Text {
                    id: firstTitle
                    objectName: "firstTitle"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: configuration.firstTitleLine
                    color: configuration.firstTitleColor
                    font.pixelSize: root.compact ? 30 : 38
                    font.bold: true
                    lineHeight: 1.05
                }

                Text {
                    id: secondTitle
                    objectName: "secondTitle"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: configuration.secondTitleLine
                    color: configuration.secondTitleColor
                    font.pixelSize: root.compact ? 30 : 38
                    font.bold: true
                    lineHeight: 1.05
                }

                Item {
                    width: 1
                    height: root.compact ? 24 : 40
                }

                Column {
                    id: featureList
                    objectName: "featureList"
                    width: parent.width
                    spacing: configuration.featureSpacing * configuration.featureTitleFontSize * 2

                    Repeater {
                        model: configuration.features

                        delegate: Row {
                            id: feature

                            required property var modelData

                            width: featureList.width
                            spacing: 18

                            SymbolIcon {
                                anchors.verticalCenter: parent.verticalCenter
                                width: 32
                                height: 32
                                name: feature.modelData.icon
                                color: feature.modelData.iconTint
                            }

                            Column {
                                width: feature.width - 32 - feature.spacing
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 2

                                Text {
                                    width: parent.width
                                    wrapMode: Text.Wrap
                                    text: feature.modelData.title
                                    color: configuration.labelColor
                                    font.pixelSize: configuration.featureTitleFontSize
                                    font.weight: Font.DemiBold
                                }

                                Text {
                                    width: parent.width
                                    wrapMode: Text.Wrap
                                    text: feature.modelData.description
                                    color: configuration.secondaryLabelColor
                                    font.pixelSize: configuration.featureDescriptionFontSize
                                    lineHeight: 1.1
                                }
                            }
                        }
                    }
                }
            }
        }

        // While more of the content lies below, it fades out towards the footer.
        Rectangle {
            anchors {
                left: scroller.left
                right: scroller.right
                bottom: scroller.bottom
            }
            height: 36
            visible: scroller.interactive && !scroller.atYEnd
            gradient: Gradient {
                GradientStop {
                    position: 0
                    color: "transparent"
                }
                GradientStop {
                    position: 1
                    color: configuration.backgroundColor
                }
            }
        }

        Column {
            id: footer
            anchors {
                bottom: parent.bottom
                bottomMargin: root.compact ? 20 : 40
                horizontalCenter: parent.horizontalCenter
            }
            width: root.contentWidth
            spacing: root.compact ? 12 : 18

            Column {
                id: notice
                anchors.horizontalCenter: parent.horizontalCenter
                width: parent.width
                spacing: 4

                SymbolIcon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 22
                    height: 22
                    name: configuration.noticeIcon
                    color: configuration.hasNoticeTint ? configuration.noticeTint
                                                       : configuration.secondaryLabelColor
                }

                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: configuration.noticeText
                    color: configuration.secondaryLabelColor
                    font.pixelSize: 13
                }

                Text {
                    id: learnMore
                    objectName: "learnMore"
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: configuration.hasNoticeLink
                    text: configuration.noticeLinkTitle
                    color: configuration.hasNoticeTint ? configuration.noticeTint
                                                       : configuration.labelColor
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    font.underline: linkHover.hovered
                    Accessible.role: Accessible.Link
                    Accessible.name: text
                    Accessible.onPressAction: learnMore.open()
                    // Reached with Tab before "Continue", opened with Space or Enter.
                    activeFocusOnTab: true
                    Keys.onSpacePressed: learnMore.open()
                    Keys.onReturnPressed: learnMore.open()
                    Keys.onEnterPressed: learnMore.open()

                    Rectangle {
                        anchors.fill: parent
                        anchors.margins: -4
                        radius: 4
                        color: "transparent"
                        border.width: 2
                        border.color: configuration.labelColor
                        visible: learnMore.activeFocus
                    }

                    function open() {
                        Qt.openUrlExternally(configuration.noticeLink)
                    }

                    HoverHandler {
                        id: linkHover
                        cursorShape: Qt.PointingHandCursor
                    }

                    TapHandler {
                        // A finger-sized target around the short line of text.
                        margin: 8
                        onTapped: learnMore.open()
                    }
                }
            }

            Basic.Button {
                id: continueButton
                objectName: "continueButton"
                Accessible.role: Accessible.Button
                Accessible.name: text
                width: parent.width
                implicitHeight: 52
                enabled: !root.dismissing
                focus: true
                text: configuration.continueTitle
                font.pixelSize: 17
                font.weight: Font.DemiBold

                contentItem: Text {
                    text: continueButton.text
                    font: continueButton.font
                    color: configuration.continueTitleColor
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                }

                background: Rectangle {
                    radius: 14
                    color: configuration.continueBackgroundColor
                    opacity: continueButton.down ? 0.75 : 1

                    // Keyboard focus: a ring just outside the button, in its own colour.
                    Rectangle {
                        anchors.fill: parent
                        anchors.margins: -4
                        radius: parent.radius + 4
                        color: "transparent"
                        border.width: 2
                        border.color: configuration.continueBackgroundColor
                        visible: continueButton.visualFocus
                    }
                }

                Keys.onReturnPressed: continueButton.clicked()
                Keys.onEnterPressed: continueButton.clicked()
                onClicked: coordinator.finish()
            }
        }
    }

    SequentialAnimation {
        id: closeAnimation

        ParallelAnimation {
            NumberAnimation {
                target: slide
                property: "y"
                to: root.height * 0.25
                duration: root.closeDuration
                easing.type: Easing.InCubic
            }
            NumberAnimation {
                target: page
                property: "opacity"
                to: 0
                duration: root.closeDuration
                easing.type: Easing.InQuad
            }
        }
        ScriptAction {
            script: {
                internal.closed = true
                root.finished()
            }
        }
    }
}
