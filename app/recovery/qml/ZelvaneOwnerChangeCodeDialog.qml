// The owner-change code dialog: title, the body, the resumed note, the code
// field, the message (announced when it changes), "Send a new code", Cancel and
// Confirm. Binds to ZelvaneOwnerChangeCodeDialogController; the code leaves
// the view only on confirm, and the field is cleared when the controller says.
import QtQuick
import QtQuick.Controls
import ZdsStyle
import Zelvane

ZelvaneDialogFrame {
    id: dialog

    property QtObject controller
    property QtObject route

    objectName: "owner-change-code-dialog"
    title: controller.title
    rightToLeft: controller.rightToLeft
    closeTexts: route ? route.closeTexts : ({})
    // Nothing closes it while a step runs, as Cancel.
    closable: !controller.busy
    onClosing: controller.cancel()

    function submit() {
        dialog.controller.confirm(codeField.text)
    }

    Connections {
        target: dialog.controller
        function onClearCode() { codeField.clear() }
    }

    Flickable {
        width: parent.width
        height: Math.min(content.implicitHeight, 360)
        contentHeight: content.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: content
            width: parent.width
            spacing: 12

            ZdsText {
                objectName: "owner-change-code-body"
                width: parent.width
                text: dialog.controller.body
                textStyle: Zds.theme.style("body")
                horizontalAlignment: Text.AlignLeft
            }
            ZdsText {
                objectName: "owner-change-code-resumed"
                visible: dialog.controller.showResumed
                width: parent.width
                text: dialog.controller.resumedText
                textStyle: Zds.theme.style("secondary")
                horizontalAlignment: Text.AlignLeft
            }
            ZelvaneCodeField {
                id: codeField
                objectName: "owner-change-code-field"
                width: parent.width
                label: dialog.controller.fieldLabel
                errorText: dialog.controller.fieldError
                readOnly: dialog.controller.busy
                focus: true
                Component.onCompleted: forceActiveFocus()
                onAccepted: dialog.submit()
            }
            ZdsText {
                id: message
                objectName: "owner-change-code-message"
                visible: text !== ""
                width: parent.width
                text: dialog.controller.message
                textStyle: Zds.theme.style("secondary")
                horizontalAlignment: Text.AlignLeft
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
                // Qt 6.4 has no live regions: the nearest is an alert event.
                onTextChanged: if (text !== "") ZdsComponents.announce(message)
            }
            ZdsButton {
                objectName: "owner-change-code-send-new"
                label: dialog.controller.sendNewLabel
                variant: 4
                opacity: enabled ? 1 : 0.45
                enabled: !dialog.controller.busy && dialog.controller.newCodeAvailable
                onActivated: dialog.controller.sendNewCode()
            }
        }
    }

    actions: [
        ZdsButton {
            objectName: "owner-change-code-cancel"
            label: dialog.controller.cancelLabel
            variant: 4
            opacity: enabled ? 1 : 0.45
            enabled: !dialog.controller.busy
            onActivated: dialog.controller.cancel()
        },
        ZdsButton {
            objectName: "owner-change-code-confirm"
            label: dialog.controller.confirmLabel
            variant: 0
            enabled: !dialog.controller.busy
            onActivated: dialog.submit()
        }
    ]
}
