// The devices screen's dialogs: the title, the body when there is one, the
// field (rename: the current name, focused; password: obscured, bullets,
// no suggestions) with the last refusal under it in the critical colour
// (announced), Cancel and the confirm button. Submitting the field confirms;
// Escape cancels. The field is emptied when the dialog goes. Binds to
// DevicesDialogController.
import QtQuick
import ZdsStyle
import Zelvane

ZelvaneDialogFrame {
    id: dialog

    property QtObject controller
    property QtObject route

    objectName: "devices-dialog"
    title: controller.title
    rightToLeft: controller.rightToLeft
    focus: true
    closeTexts: route ? route.closeTexts : ({})
    // A new name typed would be lost (a password or a code is typed again).
    typedInput: controller.hasField && !controller.obscured && field.text !== controller.fieldText
    onClosing: dialog.dismiss()
    Component.onDestruction: field.text = ""
    Component.onCompleted: {
        if (controller.hasField)
            field.forceActiveFocus()
        else
            forceActiveFocus()
        if (controller.errorText !== "")
            ZdsComponents.announce(refusal)
    }

    function dismiss() {
        if (dialog.controller.obscured)
            field.text = ""
        dialog.controller.cancel()
    }
    function submit() {
        const typed = field.text
        if (dialog.controller.obscured)
            field.text = ""
        dialog.controller.confirm(typed)
    }

    ZdsText {
        objectName: "devices-dialog-body"
        visible: text !== ""
        width: parent.width
        textFormat: Text.PlainText
        text: dialog.controller.body
        textStyle: Zds.theme.style("body")
        horizontalAlignment: Text.AlignLeft
        wrapMode: Text.Wrap
    }
    Item {
        width: 1
        height: 12
        visible: dialog.controller.body !== "" && dialog.controller.hasField
    }
    TextField {
        id: field
        objectName: dialog.controller.fieldKey
        visible: dialog.controller.hasField
        width: parent.width
        label: dialog.controller.fieldLabel
        text: dialog.controller.fieldText
        echoMode: dialog.controller.obscured ? TextInput.Password : TextInput.Normal
        passwordCharacter: "\u2022"
        inputMethodHints: dialog.controller.obscured
                          ? (Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhHiddenText | Qt.ImhNoAutoUppercase)
                          : Qt.ImhNone
        onAccepted: dialog.submit()
    }
    Item {
        width: 1
        height: 10
        visible: refusal.visible
    }
    ZdsText {
        id: refusal
        objectName: "devices-dialog-error"
        visible: text !== ""
        width: parent.width
        textFormat: Text.PlainText
        text: dialog.controller.errorText
        textStyle: Zds.theme.style("secondary")
        color: ZdsStyle.theme.components.inputDecoration.errorColor
        horizontalAlignment: Text.AlignLeft
        wrapMode: Text.Wrap
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
    }

    actions: [
        ZdsButton {
            objectName: "devices-dialog-cancel"
            label: dialog.controller.cancelLabel
            variant: 4
            onActivated: dialog.dismiss()
        },
        ZdsButton {
            objectName: "devices-dialog-confirm"
            label: dialog.controller.confirmLabel
            variant: dialog.controller.destructive ? 6 : 0
            onActivated: dialog.submit()
        }
    ]
}
