// Asks whether the beneficiary is deleted: the title, the body, Cancel and
// "Delete beneficiary". Escape answers as Cancel does. Binds to
// BeneficiaryDeleteDialogController.
import QtQuick
import ZdsStyle
import Zelvane

ZelvaneDialogFrame {
    id: dialog

    property QtObject controller
    property QtObject route

    objectName: "beneficiary-delete-dialog"
    title: controller.title
    rightToLeft: controller.rightToLeft
    focus: true
    closeTexts: route ? route.closeTexts : ({})
    onClosing: controller.answer(false)
    Component.onCompleted: forceActiveFocus()

    ZdsText {
        objectName: "beneficiary-delete-body"
        width: parent.width
        textFormat: Text.PlainText
        text: dialog.controller.body
        textStyle: Zds.theme.style("body")
        horizontalAlignment: Text.AlignLeft
    }

    actions: [
        ZdsButton {
            objectName: "beneficiary-delete-cancel"
            label: dialog.controller.cancelLabel
            variant: 4
            onActivated: dialog.controller.answer(false)
        },
        ZdsButton {
            objectName: "beneficiary-delete-confirm"
            label: dialog.controller.deleteLabel
            variant: 6
            onActivated: dialog.controller.answer(true)
        }
    ]
}
