// The profile page's "Recovery password" group: one row (key glyph, the
// subtitle of the section's availability, a spinner while a change runs, else
// the neutral "Extra verification" pill) and the full-width change button;
// and the section's two dialogs, the MFA code and the three passwords, shown
// while the controller waits for them or acts on their answer (its buttons
// wait then, with a spinner), and the reason a last answer did not go
// through. Binds to PasswordRekeySection (C++). The typed passwords stay in
// the fields until the dialog closes, then the fields are emptied.
import QtQuick
import QtQuick.Controls
import ZdsStyle
import Zelvane

Item {
    id: root

    property QtObject controller
    readonly property bool busy: controller ? controller.busy : false
    readonly property string dialog: controller ? controller.dialog : ""
    readonly property bool working: controller ? controller.working : false
    readonly property string message: controller ? controller.message : ""

    objectName: "profile-password-rekey-section"
    implicitHeight: group.implicitHeight
    LayoutMirroring.enabled: controller ? controller.rightToLeft : false
    LayoutMirroring.childrenInherit: true

    Component.onCompleted: if (controller) controller.attachView()
    Component.onDestruction: if (controller) controller.detachView()

    ProfileGroup {
        id: group
        width: root.width
        title: root.controller ? root.controller.sectionTitle : ""
        rightToLeft: root.LayoutMirroring.enabled

        ProfileListRow {
            objectName: "profile-password-rekey-row"
            glyph: "key"
            title: root.controller ? root.controller.rowTitle : ""
            subtitle: root.controller ? root.controller.rowSubtitle : ""
            rightToLeft: root.LayoutMirroring.enabled
            trailing: root.busy ? spinner : pill
        }

        footer: Component {
            ZdsButton {
                objectName: "profile-password-rekey-button"
                width: parent ? parent.width : 0
                expand: true
                variant: 0
                leading: "key"
                label: root.controller ? root.controller.actionLabel : ""
                rightToLeft: root.LayoutMirroring.enabled
                enabled: root.controller ? root.controller.available : false
                opacity: enabled ? 1 : 0.45
                onActivated: root.controller.start()
            }
        }
    }

    Component {
        id: spinner
        BusyIndicator {
            objectName: "profile-password-rekey-spinner"
            width: 18
            height: 18
            running: true
        }
    }
    Component {
        id: pill
        ProfilePill {
            objectName: "profile-password-rekey-badge"
            label: root.controller ? root.controller.badge : ""
            tone: 0
        }
    }

    Popup {
        id: codeDialog
        objectName: "profile-password-rekey-code-dialog"
        parent: Overlay.overlay
        modal: true
        closePolicy: Popup.NoAutoClose
        visible: root.dialog === "code"
        x: parent ? (parent.width - width) / 2 : 0
        y: parent ? (parent.height - height) / 2 : 0
        width: Math.min(420, parent ? parent.width - 48 : 420)
        padding: 0
        background: null
        onVisibleChanged: {
            codeField.text = ""
            if (visible)
                codeField.forceActiveFocus()
        }

        contentItem: ZelvaneDialogFrame {
            title: root.controller ? root.controller.codeTitle : ""
            rightToLeft: root.LayoutMirroring.enabled
            // As Cancel: not while the code is checked.
            closable: !root.working
            closeTexts: root.controller ? root.controller.closeTexts : ({})
            onClosing: root.controller.cancelDialog()

            TextField {
                id: codeField
                objectName: "profile-password-rekey-mfa-code"
                width: parent.width
                label: root.controller ? root.controller.codeLabel : ""
                inputMethodHints: Qt.ImhDigitsOnly | Qt.ImhNoPredictiveText | Qt.ImhSensitiveData
                // Codes read left to right in every language.
                LayoutMirroring.enabled: false
                horizontalAlignment: TextInput.AlignLeft
                onAccepted: root.controller.submitCode(text)
            }
            DialogMessage {
                objectName: "profile-password-rekey-mfa-message"
            }

            actions: [
                ZdsButton {
                    objectName: "profile-password-rekey-mfa-cancel"
                    label: root.controller ? root.controller.cancelLabel : ""
                    variant: 4
                    enabled: !root.working
                    opacity: enabled ? 1 : 0.45
                    onActivated: root.controller.cancelDialog()
                },
                ZdsButton {
                    objectName: "profile-password-rekey-mfa-verify"
                    label: root.controller ? root.controller.verifyLabel : ""
                    variant: 0
                    enabled: !root.working
                    onActivated: root.controller.submitCode(codeField.text)
                }
            ]
        }
    }

    Popup {
        id: passwordDialog
        objectName: "profile-password-rekey-password-dialog"
        parent: Overlay.overlay
        modal: true
        closePolicy: Popup.NoAutoClose
        visible: root.dialog === "passwords"
        x: parent ? (parent.width - width) / 2 : 0
        y: parent ? (parent.height - height) / 2 : 0
        width: Math.min(420, parent ? parent.width - 48 : 420)
        padding: 0
        background: null
        onVisibleChanged: {
            currentField.clear()
            newField.clear()
            confirmField.clear()
            if (visible)
                currentField.forceActiveFocus()
        }

        function submit() {
            root.controller.submitPasswords(currentField.text, newField.text, confirmField.text)
        }

        contentItem: ZelvaneDialogFrame {
            title: root.controller ? root.controller.passwordsTitle : ""
            rightToLeft: root.LayoutMirroring.enabled
            // As Cancel: not while the passwords are acted on.
            closable: !root.working
            closeTexts: root.controller ? root.controller.closeTexts : ({})
            onClosing: root.controller.cancelDialog()

            Column {
                width: parent.width
                spacing: 12

                TextField {
                    id: currentField
                    objectName: "profile-password-rekey-current-password"
                    width: parent.width
                    label: root.controller ? root.controller.currentLabel : ""
                    echoMode: TextInput.Password
                    passwordCharacter: "\u2022"
                    inputMethodHints: Qt.ImhHiddenText | Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                                      | Qt.ImhNoAutoUppercase
                }
                TextField {
                    id: newField
                    objectName: "profile-password-rekey-new-password"
                    width: parent.width
                    label: root.controller ? root.controller.newLabel : ""
                    echoMode: TextInput.Password
                    passwordCharacter: "\u2022"
                    inputMethodHints: Qt.ImhHiddenText | Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                                      | Qt.ImhNoAutoUppercase
                }
                TextField {
                    id: confirmField
                    objectName: "profile-password-rekey-confirm-password"
                    width: parent.width
                    label: root.controller ? root.controller.confirmLabel : ""
                    echoMode: TextInput.Password
                    passwordCharacter: "\u2022"
                    inputMethodHints: Qt.ImhHiddenText | Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                                      | Qt.ImhNoAutoUppercase
                    onAccepted: passwordDialog.submit()
                }
                DialogMessage {
                    objectName: "profile-password-rekey-message"
                }
            }

            actions: [
                ZdsButton {
                    objectName: "profile-password-rekey-cancel"
                    label: root.controller ? root.controller.cancelLabel : ""
                    variant: 4
                    enabled: !root.working
                    opacity: enabled ? 1 : 0.45
                    onActivated: root.controller.cancelDialog()
                },
                ZdsButton {
                    objectName: "profile-password-rekey-confirm-button"
                    label: root.controller ? root.controller.updateLabel : ""
                    variant: 0
                    enabled: !root.working
                    onActivated: passwordDialog.submit()
                }
            ]
        }
    }

    // The open dialog's last refusal, and the spinner while its answer is acted on.
    component DialogMessage: Row {
        width: parent ? parent.width : 0
        spacing: 8
        visible: root.working || root.message !== ""

        BusyIndicator {
            width: 18
            height: 18
            visible: root.working
            running: root.working
        }
        ZdsText {
            id: messageText
            width: parent.width - (root.working ? 26 : 0)
            visible: !root.working
            text: root.message
            textStyle: Zds.theme.style("secondary")
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignLeft
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
            onTextChanged: if (messageText.text !== "") ZdsComponents.announce(messageText)
        }
    }
}
