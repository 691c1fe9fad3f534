// The profile page's account-deletion section: the entry row, then the
// explanation, the e-mail code field with "Send a new code" when the server
// asks for a code, the message and the full-width button of the step; and the
// outcome dialog once the closure is done. Binds to AccountDeletionSection
// (C++). The code is upper-cased as it is typed and stays between the field
// and the controller; every control is off while a request runs.
import QtQuick
import QtQuick.Controls
import ZdsStyle
import Zelvane

Item {
    id: root

    property QtObject controller
    readonly property string step: controller ? controller.stepName : "entry"
    readonly property bool opened: step !== "entry"
    readonly property bool busy: controller ? controller.busy : false

    objectName: "account-deletion-section"
    implicitHeight: surface.implicitHeight
    LayoutMirroring.enabled: controller ? controller.rightToLeft : false
    LayoutMirroring.childrenInherit: true

    Component.onCompleted: if (controller) controller.attachView()
    Component.onDestruction: if (controller) controller.detachView()

    // The controller empties the code (a new challenge, a wrong code): the field follows.
    Connections {
        target: root.controller
        function onChanged() {
            if (codeField.text !== root.controller.code)
                codeField.text = root.controller.code
        }
    }

    ZdsSurface {
        id: surface
        width: root.width
        elevation: 1
        radius: 12

        Column {
            id: column
            width: surface.width - 32
            spacing: 12

            ZdsList {
                width: parent.width
                ZdsListRow {
                    objectName: "account-deletion-entry"
                    title: root.controller ? root.controller.entryLabel : ""
                    rightToLeft: root.LayoutMirroring.enabled
                    leading: Component { ZdsGlyphTile { glyph: "trash" } }
                    tappable: root.step === "entry"
                    onActivated: root.controller.open()
                }
            }
            ZdsText {
                objectName: "account-deletion-title"
                visible: root.opened
                width: parent.width
                text: root.controller ? root.controller.title : ""
                textStyle: Zds.theme.style("title")
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignLeft
            }
            ZdsText {
                objectName: "account-deletion-body"
                visible: root.opened
                width: parent.width
                text: root.controller ? root.controller.body : ""
                textStyle: Zds.theme.style("body")
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignLeft
            }
            TextField {
                id: codeField
                objectName: "account-deletion-code"
                visible: root.step === "codeRequired"
                width: parent.width
                label: root.controller ? root.controller.codeLabel : ""
                enabled: !root.busy
                inputMethodHints: Qt.ImhUppercaseOnly | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                                  | Qt.ImhSensitiveData | Qt.ImhPreferLatin
                // Codes read left to right in every language.
                LayoutMirroring.enabled: false
                horizontalAlignment: TextInput.AlignLeft
                onTextEdited: {
                    const upper = text.toUpperCase()
                    if (upper !== text)
                        text = upper
                    root.controller.code = text
                }
                onAccepted: root.controller.confirm()
                Component.onDestruction: clear()
            }
            ZdsButton {
                objectName: "account-deletion-new-code"
                // At the start of the line: the left edge, the right one when mirrored.
                anchors.left: parent.left
                visible: root.step === "codeRequired"
                label: root.controller ? root.controller.newCodeLabel : ""
                variant: 4
                opacity: enabled ? 1 : 0.45
                enabled: !root.busy && root.controller && root.controller.newCodeAllowed
                onActivated: root.controller.requestNewCode()
            }
            ZdsText {
                id: message
                objectName: "account-deletion-message"
                visible: root.opened && text !== ""
                width: parent.width
                text: root.controller ? root.controller.message : ""
                textStyle: Zds.theme.style("secondary")
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignLeft
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
                onTextChanged: if (message.text !== "") ZdsComponents.announce(message)
            }
            ZdsButton {
                objectName: "account-deletion-continue"
                visible: root.step === "explained"
                width: parent.width
                expand: true
                label: root.controller ? root.controller.continueLabel : ""
                // The filled destructive look (danger), as the confirmation's.
                variant: 6
                enabled: !root.busy
                onActivated: root.controller.proceed()
            }
            ZdsButton {
                objectName: "account-deletion-confirm"
                visible: root.step === "codeRequired" || root.step === "confirmReady"
                width: parent.width
                expand: true
                label: root.controller ? root.controller.confirmLabel : ""
                variant: 6
                enabled: !root.busy
                onActivated: root.controller.confirm()
            }
        }
    }

    Dialog {
        id: outcome
        objectName: "account-deletion-outcome"
        parent: Overlay.overlay
        modal: true
        closePolicy: Popup.NoAutoClose
        visible: root.controller ? root.controller.outcomeShown : false
        x: parent ? (parent.width - width) / 2 : 0
        y: parent ? (parent.height - height) / 2 : 0
        width: Math.min(420, parent ? parent.width - 48 : 420)
        standardButtons: Dialog.Ok
        onAccepted: root.controller.closeOutcome()
        Component.onCompleted: standardButton(Dialog.Ok).objectName = "account-deletion-outcome-close"

        ZdsText {
            objectName: "account-deletion-outcome-text"
            LayoutMirroring.enabled: root.LayoutMirroring.enabled
            width: outcome.availableWidth
            text: root.controller ? root.controller.outcomeText : ""
            textStyle: Zds.theme.style("body")
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignLeft
        }
    }
}
