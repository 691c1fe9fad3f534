// The referral section on one surface: the own invite (title, body, then
// "Create your link" or the code and link with Copy link and Share, and the
// signed-up count), the applied code read-only once locked or else the
// invite-code form, the word that a typed code was applied, and the issue
// with Try again after a failed load.
// Nothing at all while the controller says the section is not shown.
// Binds to ReferralSection (C++).
import QtQuick
import QtQuick.Controls
import ZdsStyle
import Zelvane

Item {
    id: root

    property QtObject controller

    objectName: "settings-referral-section"
    width: parent ? parent.width : 480
    implicitHeight: root.controller && root.controller.shown ? card.height : 0
    height: implicitHeight
    visible: root.controller !== null && root.controller.shown
    LayoutMirroring.enabled: root.controller ? root.controller.rightToLeft : false
    LayoutMirroring.childrenInherit: true

    ZdsSurface {
        id: card

        objectName: "settings-referral-card"
        width: root.width
        height: body.implicitHeight + insetTop + insetBottom
        elevation: 1
        radius: 12

        Column {
            id: body

            width: card.width - card.insetLeft - card.insetRight
            spacing: 12

            // The own invite.
            Column {
                objectName: "settings-referral-own-invite"
                width: parent.width
                spacing: 12
                visible: root.controller.showsOwnInvite

                ZdsText {
                    objectName: "settings-referral-title"
                    width: parent.width
                    text: root.controller.title
                    textStyle: Zds.theme.style("headline")
                    horizontalAlignment: Text.AlignLeft
                }
                ZdsText {
                    objectName: "settings-referral-body"
                    width: parent.width
                    text: root.controller.body
                    textStyle: Zds.theme.style("body")
                    horizontalAlignment: Text.AlignLeft
                }
                ZdsButton {
                    objectName: "settings-referral-generate"
                    // At the start side (the right in right-to-left languages).
                    anchors.left: parent.left
                    visible: !root.controller.hasOwnCode
                    label: root.controller.generateLabel
                    variant: 0
                    enabled: !root.controller.busy
                    rightToLeft: root.controller.rightToLeft
                    onActivated: root.controller.createLink()
                }
                // The code and the link read left to right in every language.
                Column {
                    objectName: "settings-referral-own-code-block"
                    width: parent.width
                    spacing: 4
                    visible: root.controller.hasOwnCode
                    LayoutMirroring.enabled: false
                    LayoutMirroring.childrenInherit: true

                    TextEdit {
                        objectName: "settings-referral-own-code"
                        width: parent.width
                        text: root.controller.ownCode
                        readOnly: true
                        selectByMouse: true
                        textFormat: TextEdit.PlainText
                        horizontalAlignment: TextEdit.AlignLeft
                        color: "#FF0E0D0B"
                        font: Zds.theme.style("mono").font
                    }
                    TextEdit {
                        objectName: "settings-referral-link"
                        width: parent.width
                        text: root.controller.inviteLink
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.WrapAnywhere
                        textFormat: TextEdit.PlainText
                        horizontalAlignment: TextEdit.AlignLeft
                        color: "#FF0E0D0B"
                        font: Zds.theme.style("body").font
                    }
                }
                Row {
                    objectName: "settings-referral-link-actions"
                    visible: root.controller.hasOwnCode
                    spacing: 8
                    ZdsButton {
                        objectName: "settings-referral-copy"
                        label: root.controller.copyLabel
                        variant: 4
                        enabled: !root.controller.busy
                        rightToLeft: root.controller.rightToLeft
                        onActivated: root.controller.copyLink()
                    }
                    ZdsButton {
                        objectName: "settings-referral-share"
                        label: root.controller.shareLabel
                        variant: 4
                        enabled: !root.controller.busy
                        rightToLeft: root.controller.rightToLeft
                        onActivated: root.controller.shareLink()
                    }
                }
                ZdsListRow {
                    objectName: "settings-referral-invited"
                    width: parent.width
                    title: root.controller.invitedLabel
                    rightToLeft: root.controller.rightToLeft
                    trailing: Component {
                        ZdsText {
                            objectName: "settings-referral-invited-count"
                            text: root.controller.invitedCount
                            textStyle: Zds.theme.style("headline")
                        }
                    }
                }
            }

            // The applied code, once identity verification locked it.
            Column {
                objectName: "settings-referral-locked"
                width: parent.width
                spacing: 4
                visible: root.controller.showsLockedCode

                ZdsText {
                    objectName: "settings-referral-locked-text"
                    width: parent.width
                    text: root.controller.lockedText
                    textStyle: Zds.theme.style("body")
                    horizontalAlignment: Text.AlignLeft
                }
                TextEdit {
                    objectName: "settings-referral-locked-code"
                    width: parent.width
                    LayoutMirroring.enabled: false
                    text: root.controller.lockedCode
                    readOnly: true
                    selectByMouse: true
                    textFormat: TextEdit.PlainText
                    horizontalAlignment: TextEdit.AlignLeft
                    color: "#FF0E0D0B"
                    font: Zds.theme.style("mono").font
                }
            }

            // No code can be applied any more: identity verification is complete.
            ZdsText {
                objectName: "settings-referral-closed"
                width: parent.width
                visible: root.controller.showsCodeClosed
                text: root.controller.closedText
                textStyle: Zds.theme.style("body")
                horizontalAlignment: Text.AlignLeft
            }

            // The invite-code form.
            Column {
                objectName: "settings-referral-code-form"
                width: parent.width
                spacing: 8
                visible: root.controller.showsCodeForm

                ZdsText {
                    objectName: "settings-referral-enter-code"
                    width: parent.width
                    text: root.controller.enterCodeLabel
                    textStyle: Zds.theme.style("subheadline")
                    horizontalAlignment: Text.AlignLeft
                }
                TextField {
                    id: codeField

                    objectName: "settings-referral-code-field"
                    width: parent.width
                    label: root.controller.fieldLabel
                    helperText: root.controller.fieldHelper
                    errorText: root.controller.codeError
                    enabled: !root.controller.busy
                    font.capitalization: Font.AllUppercase
                    inputMethodHints: Qt.ImhUppercaseOnly | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                    // Codes read left to right in every language.
                    LayoutMirroring.enabled: false
                    horizontalAlignment: TextInput.AlignLeft
                    onTextEdited: root.controller.setCodeText(text)
                    onAccepted: root.controller.applyCode()
                    Component.onCompleted: text = root.controller.codeText
                    Component.onDestruction: clear()
                }
                ZdsButton {
                    objectName: "settings-referral-apply"
                    // At the start side (the right in right-to-left languages).
                    anchors.left: parent.left
                    label: root.controller.applyLabel
                    variant: 0
                    enabled: !root.controller.busy
                    rightToLeft: root.controller.rightToLeft
                    onActivated: root.controller.applyCode()
                }
            }

            // The code the server just accepted.
            ZdsText {
                objectName: "settings-referral-applied"
                width: parent.width
                visible: root.controller.appliedText !== ""
                text: root.controller.appliedText
                textStyle: Zds.theme.style("body")
                horizontalAlignment: Text.AlignLeft
            }

            // The issue.
            Column {
                objectName: "settings-referral-issue"
                width: parent.width
                spacing: 8
                visible: root.controller.issueText !== ""

                ZdsText {
                    objectName: "settings-referral-issue-text"
                    width: parent.width
                    text: root.controller.issueText
                    textStyle: Zds.theme.style("body")
                    color: Zds.theme.colors.error
                    horizontalAlignment: Text.AlignLeft
                }
                ZdsButton {
                    objectName: "settings-referral-retry"
                    // At the start side (the right in right-to-left languages).
                    anchors.left: parent.left
                    visible: root.controller.showsRetry
                    label: root.controller.retryLabel
                    variant: 4
                    enabled: !root.controller.busy
                    rightToLeft: root.controller.rightToLeft
                    onActivated: root.controller.retry()
                }
            }
        }
    }

    Connections {
        target: root.controller
        function onCodeTextReset() { codeField.text = root.controller.codeText }
    }
}
