// The multi-factor section's sign-in dialog: the account e-mail (shown,
// locked), the password (obscured with bullets), Cancel and Continue.
// Continue and submitting the password close it only when the controller
// accepts the input; the password field is emptied when the dialog goes.
// Binds to MfaSectionDialog.
import QtQuick
import ZdsStyle
import Zelvane

ZelvaneDialogFrame {
    id: dialog

    property QtObject controller
    property QtObject route

    objectName: "profile-mfa-reauth-dialog"
    title: controller.title
    rightToLeft: controller.rightToLeft
    closeTexts: route ? route.closeTexts : ({})
    onClosing: dialog.dismiss()
    Component.onDestruction: passwordField.text = ""

    function submit() {
        if (dialog.controller.submitPassword(passwordField.text))
            passwordField.text = ""
    }
    function dismiss() {
        passwordField.text = ""
        dialog.controller.cancel()
    }

    Column {
        width: parent.width
        spacing: 12

        TextField {
            objectName: "profile-mfa-reauth-email-field"
            width: parent.width
            label: dialog.controller.emailLabel
            text: dialog.controller.email
            enabled: false
            inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
        }
        TextField {
            id: passwordField
            objectName: "profile-mfa-reauth-password-field"
            width: parent.width
            label: dialog.controller.passwordLabel
            echoMode: TextInput.Password
            passwordCharacter: "\u2022"
            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                              | Qt.ImhHiddenText
            focus: true
            Component.onCompleted: forceActiveFocus()
            onAccepted: dialog.submit()
        }
    }

    actions: [
        ZdsButton {
            objectName: "profile-mfa-reauth-cancel-button"
            label: dialog.controller.cancelLabel
            variant: 4
            onActivated: dialog.dismiss()
        },
        ZdsButton {
            objectName: "profile-mfa-reauth-submit-button"
            label: dialog.controller.confirmLabel
            variant: 0
            onActivated: dialog.submit()
        }
    ]
}
