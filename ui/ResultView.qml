import QtQuick
import Sketchmind.Ui

// The result square: the live picture, or the kept one chosen in the strip with its own
// caption and the way back.
Item {
    id: resultView
    required property ContentView view
    readonly property MainScreen screen: view.screen
    readonly property PictureHistory history: screen.history

    // A chosen kept picture is decoded for the square it is shown in, in device pixels.
    readonly property int pictureSide: Math.ceil(Math.min(width, height) * Screen.devicePixelRatio)
    onPictureSideChanged: history.pictureSide = pictureSide
    Component.onCompleted: history.pictureSide = pictureSide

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
    }
    KeptPictureControls {
        anchors.fill: parent
        history: resultView.history
    }
}
