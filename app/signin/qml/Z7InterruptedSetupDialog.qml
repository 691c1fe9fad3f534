// Asks whether to restart an interrupted vault setup: title, the body
// (scrollable), Cancel and Restart setup. A press outside the dialog or
// Escape closes it with cancel. Binds to Z7InterruptedSetupDialogController.
import QtQuick
import QtQuick.Controls
import ZdsStyle
import Zelvane

ZelvaneDialogFrame {
    id: dialog

    property QtObject controller
    property QtObject route

    objectName: "z7-interrupted-setup-dialog"
    title: controller.title
    rightToLeft: controller.rightToLeft
    focus: true
    closeTexts: route ? route.closeTexts : ({})
    onClosing: controller.cancel()

    // The barrier of the modal popup takes presses outside the dialog.
    Connections {
        target: dialog.Overlay.overlay
        function onPressed() { dialog.controller.outsidePressed() }
    }

    Flickable {
        objectName: "z7-interrupted-setup-body"
        width: parent.width
        height: Math.min(bodyText.implicitHeight, 320)
        contentHeight: bodyText.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ZdsText {
            id: bodyText
            width: parent.width
            text: dialog.controller.body
            textStyle: Zds.theme.style("body")
            horizontalAlignment: Text.AlignLeft
        }
    }

    actions: [
        ZdsButton {
            objectName: "z7-interrupted-setup-cancel"
            label: dialog.controller.cancelLabel
            variant: 4
            opacity: enabled ? 1 : 0.45
            onActivated: dialog.controller.cancel()
        },
        ZdsButton {
            objectName: "z7-interrupted-setup-restart"
            label: dialog.controller.restartLabel
            variant: 0
            onActivated: dialog.controller.restart()
        }
    ]
}
