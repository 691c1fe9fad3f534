// Asks for the TOTP code of a pairing step-up: the code field (digits
// keyboard, focused at once), Cancel as a text button and Verify as a
// filled one. Every change of the field reaches the controller; Enter in the
// field closes with the field's text, Verify with the typed value (also
// empty), Cancel and Escape without a result. Binds to
// PairingMfaDialogController.
import QtQuick
import ZdsStyle
import Zelvane

ZelvaneDialogFrame {
    id: dialog

    property QtObject controller
    property QtObject route

    objectName: "device-pairing-mfa-dialog"
    title: controller.title
    rightToLeft: controller.rightToLeft
    focus: true
    closeTexts: route ? route.closeTexts : ({})
    onClosing: dialog.controller.cancel()

    TextField {
        id: codeField
        objectName: "device-pairing-mfa-code"
        width: parent.width
        label: dialog.controller.codeLabel
        inputMethodHints: Qt.ImhDigitsOnly | Qt.ImhNoPredictiveText
        // Codes read left to right in every language.
        LayoutMirroring.enabled: false
        horizontalAlignment: TextInput.AlignLeft
        focus: true
        Component.onCompleted: forceActiveFocus()
        onTextChanged: dialog.controller.setTyped(text)
        onAccepted: dialog.controller.submit(text)
        Component.onDestruction: clear()
    }

    actions: [
        ZdsButton {
            objectName: "device-pairing-mfa-cancel"
            label: dialog.controller.cancelLabel
            variant: 4
            onActivated: dialog.controller.cancel()
        },
        ZdsButton {
            objectName: "device-pairing-mfa-submit"
            label: dialog.controller.verifyLabel
            variant: 0
            onActivated: dialog.controller.verify()
        }
    ]
}
