// The alive-check's password dialog: the title, one obscured field (focused,
// bullets), Cancel and Confirm; submitting the field confirms. The field is
// emptied when the dialog goes. Binds to OwnerAliveCheckPasswordDialogController.
import QtQuick
import ZdsStyle
import Zelvane

ZelvaneDialogFrame {
    id: dialog

    property QtObject controller
    property QtObject route

    objectName: "owner-alive-password-dialog"
    title: controller.title
    rightToLeft: controller.rightToLeft
    Keys.onEscapePressed: controller.cancel()
    Component.onDestruction: passwordField.text = ""

    function submit() {
        const typed = passwordField.text
        passwordField.text = ""
        dialog.controller.confirm(typed)
    }

    TextField {
        id: passwordField
        objectName: "owner-alive-password-field"
        width: parent.width
        label: dialog.controller.fieldLabel
        echoMode: TextInput.Password
        passwordCharacter: "\u2022"
        inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhHiddenText
        focus: true
        Component.onCompleted: forceActiveFocus()
        onAccepted: dialog.submit()
    }

    actions: [
        ZdsButton {
            objectName: "owner-alive-password-cancel"
            label: dialog.controller.cancelLabel
            variant: 4
            onActivated: {
                passwordField.text = ""
                dialog.controller.cancel()
            }
        },
        ZdsButton {
            objectName: "owner-alive-password-confirm"
            label: dialog.controller.confirmLabel
            variant: 0
            onActivated: dialog.submit()
        }
    ]
}
