// Asks whether the vault items no device can recover may be deleted so that
// the check-in completes: the title, a scrollable body with one bullet line
// per item, Cancel and "Delete and complete the check-in". Escape answers as
// Cancel does. Binds to HomeShellUnrecoverableAssetsDialogController.
import QtQuick
import ZdsStyle
import Zelvane

ZelvaneDialogFrame {
    id: dialog

    property QtObject controller
    property QtObject route

    objectName: "z7-unrecoverable-assets-dialog"
    title: controller.title
    rightToLeft: controller.rightToLeft
    focus: true
    closeTexts: route ? route.closeTexts : ({})
    onClosing: controller.answer(false)
    Component.onCompleted: forceActiveFocus()

    Flickable {
        objectName: "z7-unrecoverable-assets-content"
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
                objectName: "z7-unrecoverable-assets-body"
                width: parent.width
                text: dialog.controller.body
                textStyle: Zds.theme.style("body")
                horizontalAlignment: Text.AlignLeft
            }
            Item { width: 1; height: 12 }
            Repeater {
                model: dialog.controller.items
                ZdsText {
                    objectName: "z7-unrecoverable-assets-item"
                    width: content.width
                    // Titles are the owner's own text: never read as markup.
                    textFormat: Text.PlainText
                    text: modelData
                    textStyle: Zds.theme.style("body")
                    horizontalAlignment: Text.AlignLeft
                }
            }
        }
    }

    actions: [
        ZdsButton {
            objectName: "z7-unrecoverable-assets-cancel"
            label: dialog.controller.cancelLabel
            variant: 4
            onActivated: dialog.controller.answer(false)
        },
        ZdsButton {
            objectName: "z7-unrecoverable-assets-delete"
            label: dialog.controller.confirmLabel
            variant: 0
            onActivated: dialog.controller.answer(true)
        }
    ]
}
