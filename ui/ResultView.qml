import QtQuick
import Sketchmind.Ui

// The result square: the live picture, or the kept one chosen in the strip with its own
// caption and the way back.
Item {
    id: resultView
    required property ContentView view
    readonly property MainScreen screen: view.screen
    readonly property PictureHistory history: screen.history

    // Pictures, live or kept, are decoded for the square they are shown in, in device pixels.
    readonly property int pictureSide: Math.ceil(Math.min(width, height) * Screen.devicePixelRatio)
    function applyPictureSide() {
        history.pictureSide = pictureSide
        screen.liveImage.pictureSide = pictureSide
    }
    onPictureSideChanged: applyPictureSide()
    Component.onCompleted: applyPictureSide()

    ImageViewContainer {
        readonly property bool live: resultView.history.showingLive
        anchors.fill: parent
        screen: resultView.screen
        picture: live ? resultView.screen.picture : resultView.history.chosenImage
        hasImage: !live || resultView.screen.liveImage.hasCurrentImage
        prompt: resultView.screen.prompt
        strength: resultView.screen.strength
        captionPrompt: live ? resultView.screen.captionPrompt : resultView.history.chosenPrompt
        captionStrength: live ? resultView.screen.captionStrength : resultView.history.chosenStrength
        onSaveRequested: resultView.view.saveCurrentImage()
        onSaveAsRequested: resultView.view.saveCurrentImageAs()
        onDrawOverRequested: resultView.view.drawOverCurrentImage()
    }
    KeptPictureControls {
        anchors.fill: parent
        history: resultView.history
    }
}
