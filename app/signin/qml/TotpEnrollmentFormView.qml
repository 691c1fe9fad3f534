// The authenticator enrolment form: heading, instruction, the QR code, the
// secret to type by hand, the code field, Verify and Cancel. Binds to its
// TotpEnrollmentForm controller; the code leaves the view only on verify.
import QtQuick
import QtQuick.Controls
import ZdsStyle
import Zelvane

Item {
    id: form

    property QtObject controller

    objectName: "totp-enrollment-form"
    implicitWidth: 400
    implicitHeight: column.implicitHeight
    LayoutMirroring.enabled: controller.rightToLeft
    LayoutMirroring.childrenInherit: true

    function submit() {
        if (!form.controller.busy)
            form.controller.verify(codeField.text)
    }

    Column {
        id: column
        width: form.width

        Row {
            width: parent.width
            spacing: 12
            ZdsGlyphTile {
                glyph: "shield"
                size: 40
                anchors.verticalCenter: parent.verticalCenter
            }
            ZdsText {
                width: parent.width - 52
                anchors.verticalCenter: parent.verticalCenter
                text: form.controller.title
                textStyle: Zds.theme.style("title")
                horizontalAlignment: Text.AlignLeft
            }
        }
        Item { width: 1; height: 10 }
        ZdsText {
            width: parent.width
            text: form.controller.body
            textStyle: Zds.theme.style("body")
            horizontalAlignment: Text.AlignLeft
        }
        Item { width: 1; height: 16 }
        ZdsText {
            width: parent.width
            text: form.controller.qrLabel
            textStyle: Zds.theme.style("fieldLabel")
            horizontalAlignment: Text.AlignLeft
        }
        Item { width: 1; height: 8 }
        Item {
            width: parent.width
            height: qr.visible ? qr.height : 0
            TotpEnrollmentQr {
                id: qr
                anchors.horizontalCenter: parent.horizontalCenter
                text: form.controller.provisioningUri
            }
        }
        Item { width: 1; height: 16 }
        ZdsText {
            width: parent.width
            text: form.controller.manualEntryLabel
            textStyle: Zds.theme.style("fieldLabel")
            horizontalAlignment: Text.AlignLeft
        }
        Item { width: 1; height: 4 }
        ZdsText {
            width: parent.width
            text: form.controller.manualEntryHelp
            textStyle: Zds.theme.style("secondary")
            horizontalAlignment: Text.AlignLeft
        }
        Item { width: 1; height: 8 }
        Rectangle {
            id: secretBox
            objectName: "totp-manual-secret-box"
            width: parent.width
            height: secretField.contentHeight + 24
            color: "#FFFFFFFF"
            border.width: 1
            border.color: "#FFDCD8D0"
            radius: 8
            LayoutMirroring.enabled: false
            LayoutMirroring.childrenInherit: true
            TextEdit {
                id: secretField
                objectName: "totp-manual-secret-field"
                x: 12
                y: 12
                width: parent.width - 24
                text: form.controller.secret
                readOnly: true
                selectByMouse: true
                selectByKeyboard: true
                wrapMode: TextEdit.WrapAnywhere
                horizontalAlignment: TextEdit.AlignLeft
                textFormat: TextEdit.PlainText
                color: "#FF0E0D0B"
                font: Zds.theme.style("mono").font
                Accessible.name: form.controller.manualEntryLabel
            }
        }
        Item { width: 1; height: 16 }
        ZelvaneCodeField {
            id: codeField
            objectName: "auth-mfa-code-field"
            width: parent.width
            label: form.controller.codeLabel
            errorText: form.controller.codeError
            onAccepted: form.submit()
        }
        Item { width: 1; height: 18 }
        Item {
            width: parent.width
            height: verifyButton.height
            ZdsButton {
                id: verifyButton
                objectName: "totp-verify-button"
                width: parent.width
                expand: true
                label: form.controller.verifyLabel
                leading: form.controller.busy ? "" : "check"
                variant: 0
                enabled: !form.controller.busy
                onActivated: form.submit()
            }
            BusyIndicator {
                objectName: "totp-verify-progress"
                visible: form.controller.busy
                running: visible
                width: 18
                height: 18
                anchors.verticalCenter: verifyButton.verticalCenter
                anchors.left: verifyButton.left
                anchors.leftMargin: 16
            }
        }
        Item { width: 1; height: 8 }
        ZdsButton {
            objectName: "totp-cancel-button"
            width: parent.width
            expand: true
            label: form.controller.cancelLabel
            variant: 4
            opacity: enabled ? 1 : 0.45
            enabled: !form.controller.busy
            onActivated: form.controller.cancel()
        }
    }
}
