// Asks before a sign-out while changes are still queued: the title, the body
// with their count, Cancel, "Sign out anyway" and "Send first". Escape answers
// as Cancel does. Binds to HomeShellSignOutDialogController.
import QtQuick
import ZdsStyle
import Zelvane

ZelvaneDialogFrame {
    id: dialog

    property QtObject controller
    property QtObject route

    objectName: "home-shell-sign-out-dialog"
    title: controller.title
    rightToLeft: controller.rightToLeft
    focus: true
    closeTexts: route ? route.closeTexts : ({})
    onClosing: controller.choose(0)
    Component.onCompleted: forceActiveFocus()

    ZdsText {
        objectName: "home-shell-sign-out-body"
        width: parent.width
        text: dialog.controller.body
        textStyle: Zds.theme.style("body")
        horizontalAlignment: Text.AlignLeft
    }

    actions: [
        ZdsButton {
            objectName: "home-shell-sign-out-cancel"
            label: dialog.controller.cancelLabel
            variant: 4
            onActivated: dialog.controller.choose(0)
        },
        ZdsButton {
            objectName: "home-shell-sign-out-anyway"
            label: dialog.controller.signOutAnywayLabel
            variant: 3
            onActivated: dialog.controller.choose(2)
        },
        ZdsButton {
            objectName: "home-shell-sign-out-send-first"
            label: dialog.controller.sendFirstLabel
            variant: 0
            onActivated: dialog.controller.choose(1)
        }
    ]
}
