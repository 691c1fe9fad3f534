// The profile page's identity documents group: the rows of the reconciled
// identity with their pills and, with a CURRENT identity, the button that
// starts a profile update (its progress ring while the update runs). The
// password and authenticator-code dialogs open when the controller asks for
// them. Binds to IdentityDocumentsSection (C++).
import QtQuick
import QtQuick.Controls
import Zelvane

ProfileGroup {
    id: root

    property QtObject controller
    readonly property bool busy: controller ? controller.busy : false

    objectName: "identity-documents-section"
    title: controller ? controller.title : ""
    rightToLeft: controller ? controller.rightToLeft : false

    Component.onCompleted: if (controller) controller.attachView()
    Component.onDestruction: if (controller) controller.detachView()

    // ZdsTone: 0 neutral, 2 success, 3 warning, 5 info.
    function toneOf(name) {
        if (name === "success")
            return 2
        if (name === "warning")
            return 3
        if (name === "info")
            return 5
        return 0
    }

    Repeater {
        model: root.controller ? root.controller.rows : []

        ProfileListRow {
            required property var modelData

            objectName: "identity-row-" + modelData.key
            glyph: modelData.glyph
            title: modelData.title
            subtitle: modelData.value
            rightToLeft: root.rightToLeft
            trailing: Component {
                ProfilePill {
                    objectName: "identity-pill-" + modelData.key
                    label: modelData.pill
                    tone: root.toneOf(modelData.tone)
                    rightToLeft: root.rightToLeft
                }
            }
        }
    }

    footer: root.controller && root.controller.hasCurrentIdentity ? updateButton : null

    Component {
        id: updateButton

        Item {
            implicitHeight: button.implicitHeight
            ZdsButton {
                id: button
                objectName: "profile-update-verified-identity-button"
                width: parent.width
                expand: true
                variant: 0
                label: root.controller ? root.controller.actionLabel : ""
                leading: root.busy ? "" : "shieldCheck"
                enabled: root.controller ? root.controller.canStart : false
                opacity: enabled || root.busy ? 1 : 0.45
                rightToLeft: root.rightToLeft
                onActivated: root.controller.startProfileUpdate()
            }
            BusyIndicator {
                objectName: "profile-update-progress"
                visible: root.busy
                running: root.busy
                width: 16
                height: 16
                anchors.verticalCenter: button.verticalCenter
                x: root.rightToLeft ? button.width - 40 : 24
            }
        }
    }

    Dialog {
        id: prompt

        readonly property string kind: root.controller ? root.controller.promptKind : "none"

        objectName: "profile-update-dialog"
        parent: Overlay.overlay
        modal: true
        closePolicy: Popup.CloseOnEscape
        visible: kind !== "none"
        x: parent ? (parent.width - width) / 2 : 0
        y: parent ? (parent.height - height) / 2 : 0
        width: Math.min(420, parent ? parent.width - 48 : 420)
        title: root.controller ? root.controller.promptTitle : ""
        onKindChanged: {
            field.text = ""
            if (kind !== "none")
                field.forceActiveFocus()
        }
        onRejected: if (root.controller) root.controller.cancelPrompt()

        Column {
            LayoutMirroring.enabled: root.rightToLeft
            LayoutMirroring.childrenInherit: true
            width: prompt.availableWidth
            spacing: 16

            TextField {
                id: field
                objectName: prompt.kind === "mfa" ? "profile-update-mfa-field" : "profile-update-password-field"
                width: parent.width
                placeholderText: root.controller ? root.controller.promptFieldLabel : ""
                echoMode: prompt.kind === "password" ? TextInput.Password : TextInput.Normal
                passwordCharacter: "\u2022"
                inputMethodHints: prompt.kind === "mfa"
                                  ? Qt.ImhDigitsOnly | Qt.ImhNoPredictiveText
                                  : Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                onAccepted: root.controller.submitPrompt(text)
                Component.onDestruction: clear()
            }
            Row {
                anchors.right: parent.right
                spacing: 8
                ZdsButton {
                    objectName: "profile-update-cancel"
                    variant: 4
                    label: root.controller ? root.controller.cancelLabel : ""
                    onActivated: root.controller.cancelPrompt()
                }
                ZdsButton {
                    objectName: prompt.kind === "mfa" ? "profile-update-mfa-continue"
                                                      : "profile-update-password-continue"
                    variant: 0
                    label: root.controller ? root.controller.continueLabel : ""
                    onActivated: {
                        const typed = field.text
                        field.text = ""
                        root.controller.submitPrompt(typed)
                    }
                }
            }
        }
    }
}
