import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import QtQuick.Window
import Sketchmind.Ui

// The Preferences window: what makes the pictures. The backend keeps the draft, tests it and
// applies it; this only shows it. Opening the window starts from what is applied.
Window {
    id: window
    objectName: "preferencesWindow"
    required property Preferences preferences

    title: qsTr("Preferences")
    width: 560
    height: 640
    minimumWidth: 460
    minimumHeight: 480
    // The desktop's light or dark colours, as the main screen's.
    color: Theme.dark ? Theme.surface : "white"

    onVisibleChanged: {
        if (visible) {
            preferences.revert()
            keyField.clear()
        }
    }

    Connections {
        target: window.preferences
        // The key went to the keychain (or was removed): the field keeps nothing.
        function onHostedKeyChanged() {
            keyField.clear()
        }
    }

    Shortcut {
        sequences: ["Escape", "Ctrl+W"]
        onActivated: window.close()
    }

    component Hint: Label {
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
        color: Theme.secondaryText
        font.pixelSize: 13
        textFormat: Text.PlainText
    }

    component FieldLabel: Label {
        Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
        color: Theme.text
        textFormat: Text.PlainText
    }

    ScrollView {
        id: scroll
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: footer.top
        contentWidth: availableWidth
        clip: true

        ColumnLayout {
            width: scroll.availableWidth
            spacing: 8

            Label {
                Layout.topMargin: Theme.spacing
                Layout.leftMargin: Theme.spacing
                text: qsTr("Picture engine")
                font.bold: true
                font.pixelSize: 17
            }

            // Built-in preview
            RadioButton {
                id: previewChoice
                objectName: "previewChoice"
                Layout.leftMargin: Theme.spacing
                text: qsTr("Built-in preview (not an AI model)")
                checked: window.preferences.source === Preferences.Preview
                onToggled: window.preferences.source = Preferences.Preview
            }
            Hint {
                Layout.leftMargin: 48
                Layout.rightMargin: Theme.spacing
                text: qsTr("Keeps your lines and colours in the shapes they "
                           + "enclose. Works at once, with nothing to set up.")
            }

            // Your own engine
            RadioButton {
                id: engineChoice
                objectName: "engineChoice"
                Layout.leftMargin: Theme.spacing
                text: qsTr("Your engine")
                checked: window.preferences.source === Preferences.OwnEngine
                onToggled: window.preferences.source = Preferences.OwnEngine
            }
            Hint {
                Layout.leftMargin: 48
                Layout.rightMargin: Theme.spacing
                text: qsTr("ComfyUI, or an A1111-compatible server (the web UI, Forge, SD.Next) "
                           + "started with --api, on this computer or on your network. The first "
                           + "picture can take minutes while the engine loads its model.")
            }
            GridLayout {
                objectName: "engineFields"
                visible: engineChoice.checked
                Layout.leftMargin: 48
                Layout.rightMargin: Theme.spacing
                columns: 2
                columnSpacing: Theme.spacing
                rowSpacing: 6

                FieldLabel { text: qsTr("Address") }
                TextField {
                    objectName: "engineUrlField"
                    Accessible.name: qsTr("Engine address")
                    Layout.fillWidth: true
                    text: window.preferences.engineUrl
                    placeholderText: "http://127.0.0.1:8188"
                    inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
                    onTextEdited: window.preferences.engineUrl = text
                }

                FieldLabel { text: qsTr("Found") }
                Label {
                    objectName: "engineFound"
                    Layout.fillWidth: true
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    text: window.preferences.engine === Preferences.ComfyUi
                          ? qsTr("ComfyUI")
                          : window.preferences.engine === Preferences.A1111
                            ? qsTr("A1111-compatible server")
                            : qsTr("Not told apart yet: press Test connection")
                }

                FieldLabel {
                    visible: window.preferences.engine === Preferences.ComfyUi
                    text: qsTr("Checkpoint")
                }
                ComboBox {
                    id: checkpointBox
                    objectName: "checkpointBox"
                    Accessible.name: qsTr("Checkpoint")
                    visible: window.preferences.engine === Preferences.ComfyUi
                    Layout.fillWidth: true
                    model: window.preferences.checkpointChoices
                    currentIndex: window.preferences.checkpointIndex
                    onActivated: index => window.preferences.checkpointIndex = index
                }

                FieldLabel { text: qsTr("Steps") }
                SpinBox {
                    objectName: "stepsBox"
                    Accessible.name: qsTr("Steps")
                    from: 1
                    to: 10000
                    editable: true
                    value: window.preferences.steps
                    onValueModified: window.preferences.steps = value
                }

                FieldLabel { text: qsTr("CFG") }
                SpinBox {
                    objectName: "cfgBox"
                    Accessible.name: qsTr("CFG")
                    // Tenths: the guidance scale is a number from 0 to 100.
                    from: 0
                    to: 1000
                    stepSize: 5
                    editable: true
                    value: Math.round(window.preferences.cfg * 10)
                    textFromValue: (v, locale) => Number(v / 10).toLocaleString(locale, "f", 1)
                    valueFromText: (text, locale) => Math.round(Number.fromLocaleString(locale, text) * 10)
                    validator: DoubleValidator { bottom: 0; top: 100; decimals: 1 }
                    onValueModified: window.preferences.cfg = value / 10
                }

                FieldLabel {
                    visible: window.preferences.engine === Preferences.ComfyUi
                    text: qsTr("Workflow")
                }
                RowLayout {
                    visible: window.preferences.engine === Preferences.ComfyUi
                    Layout.fillWidth: true
                    Label {
                        objectName: "workflowName"
                        Layout.fillWidth: true
                        elide: Text.ElideMiddle
                        textFormat: Text.PlainText
                        text: window.preferences.workflowFile.length > 0
                              ? window.preferences.workflowFile
                              : qsTr("The default one (standard nodes)")
                    }
                    Button {
                        text: qsTr("Choose…")
                        onClicked: workflowDialog.open()
                    }
                    Button {
                        text: qsTr("Default")
                        enabled: window.preferences.workflowFile.length > 0
                        onClicked: window.preferences.workflowFile = ""
                    }
                }
            }

            // The hosted service
            RadioButton {
                id: hostedChoice
                objectName: "hostedChoice"
                Layout.leftMargin: Theme.spacing
                text: qsTr("Hosted service")
                checked: window.preferences.source === Preferences.Hosted
                onToggled: window.preferences.source = Preferences.Hosted
            }
            Hint {
                Layout.leftMargin: 48
                Layout.rightMargin: Theme.spacing
                text: qsTr("An image service on the internet, with your own service key.")
            }
            GridLayout {
                objectName: "hostedFields"
                visible: hostedChoice.checked
                Layout.leftMargin: 48
                Layout.rightMargin: Theme.spacing
                columns: 2
                columnSpacing: Theme.spacing
                rowSpacing: 6

                FieldLabel { text: qsTr("Token address") }
                TextField {
                    objectName: "tokenUrlField"
                    Accessible.name: qsTr("Token address")
                    Layout.fillWidth: true
                    text: window.preferences.tokenBaseUrl
                    placeholderText: "https://rest.example.com"
                    inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
                    onTextEdited: window.preferences.tokenBaseUrl = text
                }
                FieldLabel { text: qsTr("Gateway domain") }
                TextField {
                    objectName: "gatewayField"
                    Accessible.name: qsTr("Gateway domain")
                    Layout.fillWidth: true
                    text: window.preferences.gatewayDomain
                    placeholderText: "gateway.example.com"
                    inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
                    onTextEdited: window.preferences.gatewayDomain = text
                }
                FieldLabel { text: qsTr("Realtime address") }
                TextField {
                    objectName: "realtimeUrlField"
                    Accessible.name: qsTr("Realtime address")
                    Layout.fillWidth: true
                    text: window.preferences.realtimeBaseUrl
                    placeholderText: qsTr("optional: wss://… instead of the gateway's")
                    inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
                    onTextEdited: window.preferences.realtimeBaseUrl = text
                }
                FieldLabel { text: qsTr("Service key") }
                RowLayout {
                    Layout.fillWidth: true
                    TextField {
                        id: keyField
                        objectName: "keyField"
                        Accessible.name: qsTr("Service key")
                        Layout.fillWidth: true
                        echoMode: TextInput.Password
                        inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                        placeholderText: window.preferences.hasKey
                                         ? qsTr("A key is kept; type here to replace it")
                                         : window.preferences.recordProvidesKey
                                           ? qsTr("Fetched by this deployment; or type your own")
                                           : qsTr("Entered once, kept in your keychain")
                    }
                    Button {
                        objectName: "removeKeyButton"
                        text: qsTr("Remove key")
                        enabled: window.preferences.hasKey && !window.preferences.busy
                        onClicked: window.preferences.removeKey()
                    }
                }
                Item {
                    visible: window.preferences.keySessionOnly
                    implicitWidth: 1
                }
                Hint {
                    objectName: "keySessionOnlyNote"
                    visible: window.preferences.keySessionOnly
                    text: qsTr("Key not remembered: no keychain. It is used until Sketchmind quits.")
                }
            }
            Item { Layout.preferredHeight: Theme.spacing }
        }
    }

    Rectangle {
        id: footer
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: footerColumn.implicitHeight + 2 * Theme.spacing
        color: Theme.dark ? Theme.screen : Qt.rgba(242 / 255, 242 / 255, 247 / 255, 1)

        ColumnLayout {
            id: footerColumn
            anchors.fill: parent
            anchors.margins: Theme.spacing
            spacing: 8

            RowLayout {
                visible: window.preferences.message.length > 0
                Layout.fillWidth: true
                spacing: 6
                Icon {
                    visible: name.length > 0
                    Layout.alignment: Qt.AlignTop
                    size: 16
                    color: window.preferences.verdict === Preferences.Fails ? Theme.red : Theme.text
                    name: window.preferences.verdict === Preferences.Busy
                          ? "hourglass"
                          : window.preferences.verdict === Preferences.Fails
                            ? "exclamationmark.circle"
                            : ""
                }
                Label {
                    objectName: "preferencesMessage"
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                    textFormat: Text.PlainText
                    text: window.preferences.message
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Button {
                    objectName: "testConnectionButton"
                    text: qsTr("Test connection")
                    enabled: !window.preferences.busy
                    onClicked: window.preferences.testConnection(keyField.text)
                }
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "applyButton"
                    text: qsTr("Apply")
                    enabled: !window.preferences.busy
                             && (window.preferences.modified || keyField.text.length > 0)
                    onClicked: window.preferences.apply(keyField.text)
                }
                Button {
                    objectName: "closeButton"
                    text: qsTr("Close")
                    onClicked: window.close()
                }
            }
        }
    }

    FileDialog {
        id: workflowDialog
        title: qsTr("A ComfyUI workflow in API format")
        nameFilters: [qsTr("Workflow (*.json)")]
        onAccepted: window.preferences.chooseWorkflow(selectedFile)
    }
}
