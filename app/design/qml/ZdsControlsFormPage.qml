// A form page of the Zds Controls style, for the offscreen screenshot and the
// keyboard checks: text fields in every state, buttons, selection controls,
// chips, a segmented button, progress, a list tile and a card; the dialog,
// bottom sheet, tooltip and snack bar open on request.
import QtQuick
import ZdsStyle
import Zelvane

ZdsAppScope {
    id: page
    width: 1000
    height: 780

    function openOverlays() {
        dialog.open()
        sheet.open()
        tip.open()
        messenger.show("Device paired", "Undo")
    }

    property alias messenger: messenger
    ZdsSnackBarMessenger {
        id: messenger
    }

    Rectangle {
        anchors.fill: parent
        color: "#FFF5F4F0"
    }

    ToolBar {
        id: bar
        objectName: "appBar"
        width: parent.width
        Label {
            anchors.verticalCenter: parent.verticalCenter
            x: 16
            text: "Account details"
        }
    }

    Column {
        id: fields
        x: 24
        y: bar.height + 8
        width: 300
        spacing: 12
        TextField {
            objectName: "nameField"
            width: parent.width
            label: "Name"
            placeholderText: "Your full name"
            helperText: "As on your identity document"
        }
        TextField {
            id: emailField
            objectName: "emailField"
            width: parent.width
            label: "E-mail"
            text: "ada@example.org"
        }
        TextField {
            objectName: "codeField"
            width: parent.width
            label: "Code"
            text: "12345"
            errorText: "The code has 6 digits"
        }
        TextField {
            objectName: "deviceField"
            width: parent.width
            label: "Device"
            text: "Laptop"
            enabled: false
        }
        Row {
            spacing: 8
            Button {
                objectName: "filledButton"
                text: "Save"
            }
            Button {
                objectName: "tonalButton"
                variant: "tonal"
                text: "Later"
            }
            Button {
                objectName: "textButton"
                flat: true
                text: "Help"
            }
        }
        Row {
            spacing: 8
            Button {
                objectName: "disabledButton"
                text: "Send"
                enabled: false
            }
            RoundButton {
                objectName: "fab"
                text: "New"
            }
        }
    }

    Column {
        x: 360
        y: bar.height + 8
        width: 300
        spacing: 6
        Switch {
            objectName: "switchOn"
            text: "Check-in reminders"
            checked: true
        }
        Switch {
            objectName: "switchOff"
            text: "Weekly summary"
        }
        CheckBox {
            objectName: "checkBox"
            text: "I read the terms"
            checked: true
        }
        RadioButton {
            objectName: "radioA"
            text: "Every month"
            checked: true
        }
        RadioButton {
            objectName: "radioB"
            text: "Every year"
        }
        Row {
            spacing: 8
            Chip {
                objectName: "chipA"
                text: "Documents"
                checked: true
            }
            Chip {
                objectName: "chipB"
                text: "Photos"
            }
        }
        SegmentedButton {
            objectName: "segments"
            segments: ["Day", "Week", "Month"]
            currentIndex: 1
        }
        ProgressBar {
            objectName: "progress"
            width: 280
            value: 0.6
        }
        ProgressBar {
            objectName: "progressIndeterminate"
            width: 280
            indeterminate: true
        }
        BusyIndicator {
            objectName: "busy"
            running: true
        }
    }

    Column {
        x: 690
        y: bar.height + 8
        width: 286
        spacing: 12
        Frame {
            objectName: "card"
            width: parent.width
            Column {
                width: parent.width
                ItemDelegate {
                    objectName: "listTile"
                    width: parent.width
                    text: "Beneficiaries"
                    subtitle: "2 people"
                }
                Divider {
                    width: parent.width
                }
                ItemDelegate {
                    width: parent.width
                    text: "Vault"
                }
            }
        }
        Button {
            id: tipAnchor
            objectName: "tipAnchor"
            flat: true
            text: "What is this?"
            ToolTip {
                id: tip
                objectName: "tooltip"
                text: "Shown after 400 ms"
            }
        }
    }

    Dialog {
        id: dialog
        objectName: "dialog"
        modal: true
        x: 664
        y: 250
        width: 320
        title: "Remove device?"
        standardButtons: Dialog.Cancel | Dialog.Ok
        Label {
            objectName: "dialogText"
            width: parent.width
            wrapMode: Text.Wrap
            text: "The device signs out and forgets its keys."
        }
    }

    BottomSheet {
        id: sheet
        objectName: "bottomSheet"
        modal: false
        height: 150
        Label {
            objectName: "sheetText"
            text: "Share the recovery kit"
        }
    }

    SnackBar {
        objectName: "snackBar"
        messenger: messenger
        showCloseIcon: true
        x: 24
        width: 420
        y: page.height - 150 - height - 16
        z: 10
    }
}
