// The multi-factor section's removal confirmation: its title and line,
// Cancel (no removal) and Disable. Binds to MfaSectionDialog.
import QtQuick
import ZdsStyle
import Zelvane

ZelvaneDialogFrame {
    id: dialog

    property QtObject controller
    property QtObject route

    objectName: "profile-mfa-disable-dialog"
    title: controller.title
    rightToLeft: controller.rightToLeft
    Keys.onEscapePressed: dialog.controller.cancel()

    ZdsText {
        objectName: "profile-mfa-disable-body"
        width: parent.width
        text: dialog.controller.body
        textStyle: Zds.theme.style("body")
        horizontalAlignment: Text.AlignLeft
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
            onActivated: dialog.controller.confirm()
        }
    ]
}
