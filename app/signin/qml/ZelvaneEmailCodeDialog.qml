// The e-mail code dialog: title, instruction, the delivery note when there is
// one, the code field and Cancel / Confirm. Binds to its controller
// (ZelvaneEmailCodeDialogController); the code leaves the view only on confirm.
import QtQuick
import ZdsStyle
import Zelvane

ZelvaneDialogFrame {
    id: dialog

    property QtObject controller
    property QtObject route

    objectName: controller.viewKey + "-dialog"
    title: controller.title
    rightToLeft: controller.rightToLeft
    closeTexts: route ? route.closeTexts : ({})
    // The close control and Escape (back) close the route without an action:
    // the exit stays routeClosed.
    onClosing: route.finish()

    function submit() {
        dialog.controller.confirm(codeField.text)
    }

    ZdsText {
        objectName: "z2-email-otp-instruction"
        width: parent.width
        text: dialog.controller.instruction
        textStyle: Zds.theme.style("body")
        horizontalAlignment: Text.AlignLeft
    }
    Item {
        width: 1
        height: 8
        visible: dialog.controller.deliveryNote !== ""
    }
    ZdsText {
        objectName: "z2-email-otp-delivery-note"
        visible: dialog.controller.deliveryNote !== ""
        width: parent.width
        text: dialog.controller.deliveryNote
        textStyle: Zds.theme.style("secondary")
        horizontalAlignment: Text.AlignLeft
    }
    Item {
        width: 1
        height: 16
    }
    ZelvaneCodeField {
        id: codeField
        objectName: dialog.controller.viewKey + "-field"
        width: parent.width
        label: dialog.controller.fieldLabel
        errorText: dialog.controller.message
        focus: true
        Component.onCompleted: forceActiveFocus()
        onAccepted: dialog.submit()
    }

    actions: [
        ZdsButton {
            objectName: dialog.controller.viewKey + "-cancel"
            label: dialog.controller.cancelLabel
            variant: 4
            opacity: enabled ? 1 : 0.45
            onActivated: dialog.controller.cancel()
        },
        ZdsButton {
            objectName: dialog.controller.viewKey + "-submit"
            label: dialog.controller.confirmLabel
            variant: 0
            onActivated: dialog.submit()
        }
    ]
}
