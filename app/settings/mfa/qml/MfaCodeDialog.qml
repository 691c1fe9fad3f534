// The multi-factor section's step-up code dialog: one code field (focused,
// digits), Cancel and Verify. Verify and submitting the field close it with
// the text as typed; the server judges the code. Binds to MfaSectionDialog.
import QtQuick
import ZdsStyle
import Zelvane

ZelvaneDialogFrame {
    id: dialog

    property QtObject controller
    property QtObject route

    objectName: "profile-mfa-reauth-code-dialog"
    title: controller.title
    rightToLeft: controller.rightToLeft
    closeTexts: route ? route.closeTexts : ({})
    onClosing: dialog.controller.cancel()

    ZelvaneCodeField {
        id: codeField
        objectName: "profile-mfa-reauth-code-field"
        width: parent.width
        label: dialog.controller.codeLabel
        focus: true
        Component.onCompleted: forceActiveFocus()
        onAccepted: dialog.controller.submitCode(codeField.text)
    }

    actions: [
        ZdsButton {
            objectName: "profile-mfa-reauth-code-cancel-button"
            label: dialog.controller.cancelLabel
            variant: 4
            onActivated: dialog.controller.cancel()
        },
        ZdsButton {
            objectName: "profile-mfa-reauth-code-submit-button"
            label: dialog.controller.confirmLabel
            variant: 0
            onActivated: dialog.controller.submitCode(codeField.text)
        }
    ]
}
