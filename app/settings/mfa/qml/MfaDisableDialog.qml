// The multi-factor section's removal dialog: its title and line, the line
// asking for the factor's current code, the code field (focused, digits),
// Cancel (no removal) and Disable, which takes the six digits only. Disable
// and submitting the field close it with the code as typed; the server
// judges it. Binds to MfaSectionDialog.
import QtQuick
import ZdsStyle
import Zelvane

ZelvaneDialogFrame {
    id: dialog

    property QtObject controller
    property QtObject route

    readonly property bool complete: codeField.text.length === 6

    objectName: "profile-mfa-disable-dialog"
    title: controller.title
    rightToLeft: controller.rightToLeft
    closeTexts: route ? route.closeTexts : ({})
    onClosing: dialog.controller.cancel()

    function submit() {
        if (dialog.complete)
            dialog.controller.submitCode(codeField.text)
    }

    Column {
        width: parent.width
        spacing: 12

        ZdsText {
            objectName: "profile-mfa-disable-body"
            width: parent.width
            text: dialog.controller.body
            textStyle: Zds.theme.style("body")
            horizontalAlignment: Text.AlignLeft
        }
        ZdsText {
            objectName: "profile-mfa-disable-code-prompt"
            width: parent.width
            text: dialog.controller.codePrompt
            textStyle: Zds.theme.style("body")
            horizontalAlignment: Text.AlignLeft
        }
        ZelvaneCodeField {
            id: codeField
            objectName: "profile-mfa-disable-code-field"
            width: parent.width
            label: dialog.controller.codeLabel
            focus: true
            Component.onCompleted: forceActiveFocus()
            onAccepted: dialog.submit()
        }
    }

    actions: [
        ZdsButton {
            objectName: "profile-mfa-disable-cancel-button"
            label: dialog.controller.cancelLabel
            variant: 4
            onActivated: dialog.controller.cancel()
        },
        ZdsButton {
            objectName: "profile-mfa-disable-confirm-button"
            label: dialog.controller.confirmLabel
            variant: 0
            enabled: dialog.complete
            opacity: enabled ? 1 : 0.45
            onActivated: dialog.submit()
        }
    ]
}
