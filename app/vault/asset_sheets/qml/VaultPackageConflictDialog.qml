// Asks whether the local draft of an asset whose queued changes were
// rejected (or have no base) is reviewed and saved again: the title, the
// server's current version and the local draft in a scrollable body, Cancel
// and "Review and save the local draft". Escape answers as Cancel does.
// Binds to VaultPackageConflictDialogController.
import QtQuick
import ZdsStyle
import Zelvane

ZelvaneDialogFrame {
    id: dialog

    property QtObject controller
    property QtObject route

    objectName: "package-conflict-review"
    title: controller.title
    rightToLeft: controller.rightToLeft
    focus: true
    closeTexts: route ? route.closeTexts : ({})
    onClosing: controller.answer(false)
    Component.onCompleted: forceActiveFocus()

    Flickable {
        objectName: "package-conflict-content"
        width: parent.width
        height: Math.min(body.implicitHeight, 360)
        contentHeight: body.implicitHeight
        // Clipped only when it scrolls: some scripts draw past their line box.
        clip: contentHeight > height
        boundsBehavior: Flickable.StopAtBounds

        ZdsText {
            id: body
            objectName: "package-conflict-body"
            width: parent.width
            // The server's ids and the owner's title: never read as markup.
            textFormat: Text.PlainText
            text: dialog.controller.body
            textStyle: Zds.theme.style("body")
            horizontalAlignment: Text.AlignLeft
        }
    }

    actions: [
        ZdsButton {
            objectName: "package-conflict-cancel"
            label: dialog.controller.cancelLabel
            variant: 4
            onActivated: dialog.controller.answer(false)
        },
        ZdsButton {
            objectName: "package-conflict-edit"
            label: dialog.controller.editLabel
            variant: 0
            onActivated: dialog.controller.answer(true)
        }
    ]
}
