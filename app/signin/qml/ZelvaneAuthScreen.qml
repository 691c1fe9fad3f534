// The sign-in screen: eyebrow, title and body, then a card with exactly one
// panel (the sign-in form, the authenticator code form or the confirmation
// notice), the notice of a recovery waiting on this installation (when one
// does) and the recovery link. Binds to its controller
// (ZelvaneAuthScreenController), which holds every state and text; the view
// keeps only the field texts, and the password leaves its field on submit.
import QtQuick
import ZdsStyle
import Zelvane

Item {
    id: screen

    property QtObject controller
    property QtObject route

    readonly property var texts: controller.texts
    readonly property bool busy: controller.busy

    objectName: "zelvane-auth-screen"
    LayoutMirroring.enabled: controller.rightToLeft
    LayoutMirroring.childrenInherit: true

    function submit() {
        if (!screen.busy)
            controller.submit(emailField.text, passwordField.text, inviteField.text)
    }
    function verify() {
        if (!screen.busy)
            controller.verifyMfa(mfaField.text)
    }

    Connections {
        target: screen.controller
        function onClearPasswordField() { passwordField.clear() }
        function onClearMfaCodeField() { mfaField.clear() }
        function onFocusPasswordField() { passwordField.forceActiveFocus() }
        function onInviteCodePrefilled(code) {
            if (!inviteField.edited)
                inviteField.text = code
        }
        function onRestartResubmitRequested() {
            screen.controller.resubmitWithPassword(emailField.text, passwordField.text, inviteField.text)
        }
    }

    ZelvanePublicPage {
        anchors.fill: parent
        pageWidth: ZelvanePublicPageRules.Form
        scrollKey: "auth-route-page"
        topBar: ZelvaneGlobalTopBar {
            locale: screen.controller.locale
            onLocaleSelected: (tag) => screen.controller.changeLocale(tag)
        }

        ZdsText {
            objectName: "auth-eyebrow"
            text: screen.texts.authEyebrow
            textStyle: Zds.theme.style("label")
            horizontalAlignment: Text.AlignLeft
        }
        Item { width: 1; height: 8 }
        ZdsText {
            objectName: "auth-title"
            text: screen.texts.authTitle
            textStyle: Zds.theme.style("title")
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
        }
        Item { width: 1; height: 12 }
        ZdsText {
            objectName: "auth-body"
            text: screen.texts.authBody
            textStyle: Zds.theme.style("body")
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
        }
        Item { width: 1; height: 24 }

        ZdsSurface {
            objectName: "auth-card"
            elevation: 1
            radius: 12

            // One panel is visible at a time; the column takes only its height.
            Column {
            width: parent.width

            // ---- Sign-in form
            Column {
                objectName: "auth-sign-in-form"
                width: parent.width
                visible: screen.controller.panel === "form"
                spacing: 0

                SegmentedButton {
                    id: modeSwitch
                    objectName: "auth-mode-switch"
                    width: parent.width
                    segments: [screen.texts.authCreateAccount, screen.texts.authSignIn]
                    currentIndex: screen.controller.signInMode ? 1 : 0
                    enabled: screen.controller.modeSwitchEnabled
                    onActivated: (index) => screen.controller.selectMode(index === 1)
                }
                Item { width: 1; height: 18 }
                TextField {
                    id: emailField
                    objectName: "auth-email-field"
                    width: parent.width
                    label: screen.texts.authEmailLabel
                    errorText: screen.controller.emailMessage
                    inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                    onAccepted: passwordField.forceActiveFocus()
                }
                Item { width: 1; height: 14 }
                TextField {
                    id: passwordField
                    objectName: "auth-password-field"
                    width: parent.width
                    label: screen.texts.authPasswordLabel
                    helperText: screen.controller.signInMode ? "" : screen.texts.authPasswordRequirements
                    errorText: screen.controller.passwordMessage
                    echoMode: TextInput.Password
                    passwordCharacter: "\u2022"
                    inputMethodHints: Qt.ImhHiddenText | Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                                      | Qt.ImhNoAutoUppercase
                    onAccepted: screen.submit()
                    Component.onDestruction: clear()
                }
                Column {
                    width: parent.width
                    visible: !screen.controller.signInMode
                    Item { width: 1; height: 8 }
                    TextField {
                        id: inviteField
                        property bool edited: false
                        objectName: "auth-referral-code-field"
                        width: parent.width
                        label: screen.texts.referralCodeFieldLabel
                        helperText: screen.texts.referralCodeFieldHelper
                        errorText: screen.controller.inviteCodeMessage
                        enabled: !screen.busy
                        inputMethodHints: Qt.ImhPreferUppercase | Qt.ImhNoPredictiveText
                        onTextEdited: {
                            edited = true
                            screen.controller.noteInviteCodeEdited()
                        }
                    }
                    Item { width: 1; height: 8 }
                    ZdsText {
                        objectName: "auth-lockout-note"
                        width: parent.width
                        text: screen.texts.authPasswordLockoutWarning
                        textStyle: Zds.theme.style("secondary")
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignLeft
                    }
                }
                Item { width: 1; height: 18 }
                Item {
                    width: parent.width
                    height: submitButton.implicitHeight
                    ZdsButton {
                        id: submitButton
                        objectName: "auth-submit"
                        width: parent.width
                        expand: true
                        label: screen.controller.signInMode ? screen.texts.authSignIn : screen.texts.authCreateAccount
                        leading: screen.busy ? "" : "arrowRight"
                        variant: 0
                        enabled: !screen.busy
                        onActivated: screen.submit()
                    }
                    BusyIndicator {
                        objectName: "auth-submit-progress"
                        visible: screen.busy
                        running: visible
                        width: 18
                        height: 18
                        anchors.verticalCenter: submitButton.verticalCenter
                        anchors.left: submitButton.left
                        anchors.leftMargin: 16
                    }
                }
            }

            // ---- Authenticator code form
            Column {
                objectName: "auth-mfa-form"
                width: parent.width
                visible: screen.controller.panel === "mfa"
                Row {
                    spacing: 12
                    ZdsGlyphTile { glyph: "shieldCheck"; size: 40 }
                    ZdsText {
                        anchors.verticalCenter: parent.verticalCenter
                        text: screen.texts.mfaTitle
                        textStyle: Zds.theme.style("title")
                    }
                }
                Item { width: 1; height: 10 }
                ZdsText {
                    width: parent.width
                    text: screen.texts.mfaExplanation
                    textStyle: Zds.theme.style("body")
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                }
                Item { width: 1; height: 16 }
                ZelvaneCodeField {
                    id: mfaField
                    objectName: "auth-mfa-code-field"
                    width: parent.width
                    label: screen.texts.mfaCodeLabel
                    errorText: screen.controller.mfaCodeMessage
                    onAccepted: screen.verify()
                }
                Item { width: 1; height: 18 }
                ZdsButton {
                    objectName: "auth-mfa-verify"
                    width: parent.width
                    expand: true
                    label: screen.texts.mfaVerify
                    leading: screen.busy ? "" : "check"
                    variant: 0
                    enabled: !screen.busy
                    onActivated: screen.verify()
                }
                Item { width: 1; height: 8 }
                ZdsButton {
                    objectName: "auth-mfa-back"
                    label: screen.texts.mfaBack
                    variant: 4
                    enabled: !screen.busy
                    opacity: enabled ? 1 : 0.45
                    onActivated: screen.controller.backToSignIn()
                }
            }

            // ---- Confirmation notice
            Column {
                objectName: "auth-email-confirmation"
                width: parent.width
                visible: screen.controller.panel === "emailConfirmation"
                Row {
                    spacing: 12
                    ZdsGlyphTile { glyph: "mail"; size: 40 }
                    ZdsText {
                        anchors.verticalCenter: parent.verticalCenter
                        text: screen.texts.authCheckEmailTitle
                        textStyle: Zds.theme.style("title")
                    }
                }
                Item { width: 1; height: 10 }
                ZdsText {
                    width: parent.width
                    text: screen.texts.authCheckEmailBody
                    textStyle: Zds.theme.style("body")
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                }
                Item { width: 1; height: 16 }
                ZdsButton {
                    objectName: "auth-confirmation-sign-in"
                    label: screen.texts.authSignIn
                    leading: "arrowRight"
                    variant: 3
                    onActivated: screen.controller.confirmationSignIn()
                }
            }
            }
        }

        Item { width: 1; height: 12 }
        ZelvanePendingRecoveryNotice {
            width: parent ? parent.width : 0
            notice: screen.controller.pendingRecovery
            rightToLeft: screen.controller.rightToLeft
        }
        Item { width: 1; height: 12; visible: screen.controller.pendingRecovery.shown }
        Item {
            width: parent ? parent.width : 0
            height: recoveryLink.implicitHeight
            ZdsButton {
                id: recoveryLink
                objectName: "current-recovery-entry"
                anchors.left: parent.left
                label: screen.texts.recoveryEntry
                leading: "history"
                variant: 4
                enabled: !screen.busy
                opacity: enabled ? 1 : 0.45
                onActivated: screen.controller.openRecovery()
            }
        }
    }
}
