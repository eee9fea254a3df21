import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Sketchmind.Ui

// A contextual tip shown as a popover below `target`, its arrow on the top edge pointing up
// at the target. It shows while `active` is true and Tips says the tip should display; its
// close control closes the tip for good.
//
//     TipPopover { tipId: "DescriptionTip"; target: descriptionField; active: sheet.opened }
//
// When the window has no room below the target the popover opens above it instead, arrow on
// the bottom edge pointing down, rather than being pushed over its own target. `pointAt`
// (the target itself unless set) is the part of the target the popover is centred on and its
// arrow points at: its centre horizontally, its near edge vertically. Placement and arrow follow every move of the
// target, the window and the popover, and use where the popover really is once the window
// has kept it inside its margins.
Popup {
    id: root

    property string tipId
    property Item target: null
    property Item pointAt: target
    property bool active: true
    // Set where the layout under the target grows by `roomBelow`: the popover then always
    // sits below, in the room made for it, never over the controls above.
    property bool roomMadeBelow: false

    readonly property string title: Tips.title(tipId)
    readonly property string message: Tips.message(tipId)
    readonly property bool anchored: active && target !== null
    readonly property bool shouldDisplay: Tips.displayed[tipId] === true

    readonly property real maximumWidth: 320
    readonly property real cornerRadius: 13
    readonly property real arrowWidth: 24
    readonly property real arrowHeight: 11
    readonly property real gap: 2
    readonly property real shadowMargin: 16

    // True when the popover sits above its target (arrow on the bottom edge).
    property bool placedAbove: false
    // The height it takes under its target while shown there, for a layout that keeps the
    // controls below the target clear of it.
    readonly property real roomBelow: visible && !placedAbove ? height + gap : 0
    // Where the arrow's tip is, in the popover's own coordinates; kept clear of the corners.
    property real arrowCenter: width / 2
    // The near edges and the centre of `pointAt` in the target's coordinates.
    property real pointTop: 0
    property real pointBottom: target ? target.height : 0
    property real pointCenter: target ? target.width / 2 : 0

    parent: target
    visible: anchored && shouldDisplay
    // Only the close control closes a tip: taps elsewhere and Escape go to the screen.
    closePolicy: Popup.NoAutoClose
    modal: false
    dim: false
    focus: false
    margins: 8

    width: Math.min(maximumWidth, implicitWidth)
    x: Math.round(pointCenter - width / 2)
    y: placedAbove ? pointTop - height - gap : pointBottom + gap

    topPadding: 12 + (placedAbove ? 0 : arrowHeight)
    bottomPadding: 12 + (placedAbove ? arrowHeight : 0)
    leftPadding: 14
    rightPadding: 8

    function updatePlacement() {
        const point = pointAt ? pointAt : target
        if (!target || !point || !target.Window.window)
            return
        const top = target.mapFromItem(point, 0, 0).y
        const bottom = target.mapFromItem(point, 0, point.height).y
        pointTop = top
        pointBottom = bottom
        pointCenter = target.mapFromItem(point, point.width / 2, 0).x
        const sceneTop = point.mapToItem(null, 0, 0).y
        const sceneBottom = point.mapToItem(null, 0, point.height).y
        const needed = implicitHeight + gap + margins
        const roomBelow = target.Window.height - sceneBottom
        placedAbove = !roomMadeBelow && roomBelow < needed && sceneTop > roomBelow
        updateArrow()
    }
    function updateArrow() {
        const point = pointAt ? pointAt : target
        if (!point || !background)
            return
        // Through the scene: the window may have moved the popover from where x asks.
        const wanted = background.mapFromItem(point, point.width / 2, 0).x
        const edge = cornerRadius + arrowWidth / 2
        arrowCenter = Math.max(edge, Math.min(width - edge, wanted))
    }

    // Placement runs once per turn of the event loop, after the window's positioner has had
    // its say, however many of the signals below fire together.
    property Timer placementTimer: Timer {
        interval: 0
        onTriggered: root.updatePlacement()
    }
    function schedulePlacement() { placementTimer.restart() }

    onAboutToShow: updatePlacement()
    onOpened: updatePlacement()
    onImplicitHeightChanged: schedulePlacement()
    onRoomMadeBelowChanged: schedulePlacement()
    onWidthChanged: schedulePlacement()
    onXChanged: schedulePlacement()
    onYChanged: schedulePlacement()
    Connections {
        target: root.pointAt
        function onXChanged() { root.schedulePlacement() }
        function onYChanged() { root.schedulePlacement() }
        function onWidthChanged() { root.schedulePlacement() }
        function onHeightChanged() { root.schedulePlacement() }
    }
    Connections {
        target: root.target
        function onXChanged() { root.schedulePlacement() }
        function onYChanged() { root.schedulePlacement() }
        function onWidthChanged() { root.schedulePlacement() }
        function onHeightChanged() { root.schedulePlacement() }
    }
    Connections {
        target: root.target ? root.target.Window.window : null
        function onWidthChanged() { root.schedulePlacement() }
        function onHeightChanged() { root.schedulePlacement() }
    }

    // Tells Tips that this tip has a place on screen, so that the tips after it wait their
    // turn. `anchoredId` is the tip currently announced, released when it changes.
    property string anchoredId: ""
    function syncAnchor() {
        const wanted = anchored ? tipId : ""
        if (wanted === anchoredId)
            return
        if (anchoredId !== "")
            Tips.releaseAnchor(anchoredId)
        anchoredId = wanted
        if (wanted !== "")
            Tips.anchor(wanted)
    }
    onAnchoredChanged: syncAnchor()
    onTipIdChanged: syncAnchor()
    Component.onCompleted: syncAnchor()
    Component.onDestruction: {
        if (anchoredId !== "")
            Tips.releaseAnchor(anchoredId)
    }

    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 150 }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 120 }
    }

    background: Item {
        Canvas {
            anchors.fill: parent
            anchors.margins: -root.shadowMargin

            readonly property real arrowCenter: root.arrowCenter
            readonly property bool placedAbove: root.placedAbove
            onArrowCenterChanged: requestPaint()
            onPlacedAboveChanged: requestPaint()
            onWidthChanged: requestPaint()
            onHeightChanged: requestPaint()

            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                const m = root.shadowMargin
                const r = root.cornerRadius
                const ah = root.arrowHeight
                const aw = root.arrowWidth
                const left = m
                const right = width - m
                const top = m + (placedAbove ? 0 : ah)
                const bottom = height - m - (placedAbove ? ah : 0)
                const ax = m + arrowCenter

                ctx.beginPath()
                ctx.moveTo(left + r, top)
                if (!placedAbove) {
                    ctx.lineTo(ax - aw / 2, top)
                    ctx.lineTo(ax - 2, top - ah + 2)
                    ctx.quadraticCurveTo(ax, top - ah, ax + 2, top - ah + 2)
                    ctx.lineTo(ax + aw / 2, top)
                }
                ctx.lineTo(right - r, top)
                ctx.arcTo(right, top, right, top + r, r)
                ctx.lineTo(right, bottom - r)
                ctx.arcTo(right, bottom, right - r, bottom, r)
                if (placedAbove) {
                    ctx.lineTo(ax + aw / 2, bottom)
                    ctx.lineTo(ax + 2, bottom + ah - 2)
                    ctx.quadraticCurveTo(ax, bottom + ah, ax - 2, bottom + ah - 2)
                    ctx.lineTo(ax - aw / 2, bottom)
                }
                ctx.lineTo(left + r, bottom)
                ctx.arcTo(left, bottom, left, bottom - r, r)
                ctx.lineTo(left, top + r)
                ctx.arcTo(left, top, left + r, top, r)
                ctx.closePath()

                ctx.shadowColor = Qt.rgba(0, 0, 0, 0.16)
                ctx.shadowBlur = 12
                ctx.shadowOffsetY = 2
                ctx.fillStyle = "white"
                ctx.fill()
                ctx.shadowColor = "transparent"
                ctx.lineWidth = 1
                ctx.strokeStyle = Qt.rgba(0, 0, 0, 0.10)
                ctx.stroke()
            }
        }
    }

    contentItem: RowLayout {
        spacing: 8

        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 3

            Text {
                Layout.fillWidth: true
                text: root.title
                color: "black"
                font.pointSize: 14
                font.bold: true
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
            }
            Text {
                Layout.fillWidth: true
                text: root.message
                color: "#6c6c70"
                font.pointSize: 13
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
            }
        }

        CloseButton {
            objectName: "tipCloseButton"
            Layout.alignment: Qt.AlignTop
            onClicked: Tips.close(root.tipId)
        }
    }

    // The "xmark" close control: a grey cross that darkens its round backdrop when pressed.
    component CloseButton: AbstractButton {
        id: button
        implicitWidth: 26
        implicitHeight: 26
        focusPolicy: Qt.NoFocus
        Accessible.name: qsTr("Close tip")

        background: Rectangle {
            radius: width / 2
            color: button.pressed ? "#e3e3e8" : "transparent"
        }
        contentItem: Item {
            Repeater {
                model: [45, -45]
                Rectangle {
                    required property int modelData
                    anchors.centerIn: parent
                    width: 13
                    height: 2
                    radius: 1
                    rotation: modelData
                    antialiasing: true
                    color: "#8e8e93"
                }
            }
        }
    }
}
