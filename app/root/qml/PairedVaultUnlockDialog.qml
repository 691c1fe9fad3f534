// Asks a paired device's owner for the account password: the title, the
// body, the password field and, when the last try failed, its error text in
// red (announced); one Unlock button. Neither a press outside the dialog
// nor Escape closes it, and it has no close control. Binds to
// PairedVaultUnlockDialogController.
import QtQuick
import QtQuick.Controls
import ZdsStyle
import Zelvane

ZelvaneDialogFrame {
    id: dialog

    property QtObject controller
    property QtObject route

    objectName: "device-pairing-vault-unlock-dialog"
    title: controller.title
    rightToLeft: controller.rightToLeft
    focus: true
    // It must be answered: no close control, and Escape does nothing.
    closable: false

    Flickable {
        objectName: "device-pairing-vault-unlock-content"
        width: parent.width
        height: Math.min(content.implicitHeight, 360)
        contentHeight: content.implicitHeight
        // Clipped only when it scrolls: some scripts draw past their line box.
        clip: contentHeight > height
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: content
            width: parent.width

            ZdsText {
                objectName: "device-pairing-vault-unlock-body"
                width: parent.width
                text: dialog.controller.body
                textStyle: Zds.theme.style("body")
                horizontalAlignment: Text.AlignLeft
            }
            Item { width: 1; height: 12 }
            TextField {
                id: passwordField
                objectName: "device-pairing-vault-password-field"
                width: parent.width
                label: dialog.controller.passwordLabel
                echoMode: TextInput.Password
                passwordCharacter: "\u2022"
                inputMethodHints: Qt.ImhHiddenText | Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                                  | Qt.ImhNoAutoUppercase
                focus: true
                Component.onCompleted: forceActiveFocus()
                onAccepted: dialog.controller.submit(text)
            }
            Item { width: 1; height: 10; visible: error.visible }
            ZdsText {
                id: error
                objectName: "device-pairing-vault-unlock-error"
                visible: text !== ""
                width: parent.width
                text: dialog.controller.errorText
                textStyle: Zds.theme.style("secondary")
                color: ZdsStyle.theme.components.inputDecoration.errorColor
                horizontalAlignment: Text.AlignLeft
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
                // Qt 6.4 has no live regions: the nearest is an alert event.
                Component.onCompleted: if (text !== "") ZdsComponents.announce(error)
            }
        }
    }

    actions: [
        ZdsButton {
            objectName: "device-pairing-vault-unlock-button"
            label: dialog.controller.unlockLabel
            variant: 0
            onActivated: dialog.controller.submit(passwordField.text)
        }
    ]
}
