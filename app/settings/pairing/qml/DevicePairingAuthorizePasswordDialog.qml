// The authorizing device's password dialog: the title, the confirmation line,
// 12 px, one obscured field (focused, bullets, no suggestions) and, when the
// previous try was refused, 8 px and its error in the error colour
// (announced); the content scrolls when it does not fit. Cancel and Verify;
// submitting the field verifies, Escape cancels. The field is emptied when
// the dialog goes. Binds to DevicePairingAuthorizePasswordDialogController.
import QtQuick
import ZdsStyle
import Zelvane

ZelvaneDialogFrame {
    id: dialog

    property QtObject controller
    property QtObject route

    objectName: "device-pairing-password-dialog"
    title: controller.title
    rightToLeft: controller.rightToLeft
    closeTexts: route ? route.closeTexts : ({})
    onClosing: dialog.dismiss()
    Component.onDestruction: passwordField.text = ""
    Component.onCompleted: {
        if (dialog.controller.errorText !== "")
            ZdsComponents.announce(refusal)
    }

    function submit() {
        const typed = passwordField.text
        passwordField.text = ""
        dialog.controller.confirm(typed)
    }
    function dismiss() {
        passwordField.text = ""
        dialog.controller.cancel()
    }

    Flickable {
        objectName: "device-pairing-password-content"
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
                objectName: "device-pairing-password-body"
                // Above the field: Arabic glyphs reach below their line box,
                // where the field's floating label paints its background.
                z: 1
                width: parent.width
                text: dialog.controller.body
                textStyle: Zds.theme.style("body")
                horizontalAlignment: Text.AlignLeft
            }
            Item {
                width: 1
                height: 12
            }
            TextField {
                id: passwordField
                objectName: "device-pairing-password-fallback-field"
                width: parent.width
                label: dialog.controller.fieldLabel
                echoMode: TextInput.Password
                passwordCharacter: "\u2022"
                inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                                  | Qt.ImhHiddenText
                focus: true
                Component.onCompleted: forceActiveFocus()
                onAccepted: dialog.submit()
            }
            Item {
                width: 1
                height: 8
                visible: refusal.visible
            }
            ZdsText {
                id: refusal
                objectName: "device-pairing-password-error"
                visible: text !== ""
                width: parent.width
                text: dialog.controller.errorText
                textStyle: Zds.theme.style("secondary")
                color: ZdsStyle.theme.components.inputDecoration.errorColor
                horizontalAlignment: Text.AlignLeft
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
        }
    }

    actions: [
        ZdsButton {
            objectName: "device-pairing-password-cancel-button"
            label: dialog.controller.cancelLabel
            variant: 4
            onActivated: dialog.dismiss()
        },
        ZdsButton {
            objectName: "device-pairing-password-verify-button"
            label: dialog.controller.confirmLabel
            variant: 0
            onActivated: dialog.submit()
        }
    ]
}
