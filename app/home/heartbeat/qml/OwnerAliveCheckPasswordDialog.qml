// The alive-check's password dialog: the title, one obscured field (focused,
// bullets), Cancel and Confirm; submitting the field confirms. While the
// password is checked Confirm is disabled; a refused one leaves the dialog
// open with the refusal in red under the field (announced), the field
// emptied and focused for another try. The field is emptied when the dialog
// goes. Binds to OwnerAliveCheckPasswordDialogController.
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
    closeTexts: route ? route.closeTexts : ({})
    onClosing: dialog.dismiss()
    Component.onDestruction: passwordField.text = ""

    function dismiss() {
        passwordField.text = ""
        dialog.controller.cancel()
    }
    function submit() {
        if (dialog.controller.busy)
            return
        const typed = passwordField.text
        passwordField.text = ""
        dialog.controller.confirm(typed)
    }

    Connections {
        target: dialog.controller
        function onCheckChanged() {
            if (dialog.controller.errorText !== "") {
                ZdsComponents.announce(refusal)
                passwordField.forceActiveFocus()
            }
        }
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
    Item {
        width: 1
        height: 10
        visible: refusal.visible
    }
    ZdsText {
        id: refusal
        objectName: "owner-alive-password-error"
        visible: text !== ""
        width: parent.width
        text: dialog.controller.errorText
        textStyle: Zds.theme.style("secondary")
        color: ZdsStyle.theme.components.inputDecoration.errorColor
        horizontalAlignment: Text.AlignLeft
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
    }

    actions: [
        ZdsButton {
            objectName: "owner-alive-password-cancel"
            label: dialog.controller.cancelLabel
            variant: 4
            onActivated: dialog.dismiss()
        },
        ZdsButton {
            objectName: "owner-alive-password-confirm"
            label: dialog.controller.confirmLabel
            variant: 0
            enabled: !dialog.controller.busy
            onActivated: dialog.submit()
        }
    ]
}
