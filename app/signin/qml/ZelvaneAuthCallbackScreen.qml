// The "/auth/callback" screen: the public frame and top bar, then one card
// with the 40 px status tile and the title, the body, the message notice (a
// link's error text is shown as plain text) and the state's actions: "Sign
// in", the protected password form, or "Continue". Binds to
// ZelvaneAuthCallbackScreen (C++); reads the link after its first frame.
import QtQuick
import QtQuick.Controls
import ZdsStyle
import Zelvane

ZelvanePublicPage {
    id: root
    property QtObject controller

    objectName: "auth-callback-screen"
    pageWidth: ZelvanePublicPageRules.Form
    Component.onCompleted: controller.viewShown()

    topBar: ZelvaneGlobalTopBar {
        locale: root.controller.localeTag
        variant: "unauth"
        rightToLeft: root.controller.rightToLeft
        onLocaleSelected: (tag) => root.controller.changeLocale(tag)
    }

    Connections {
        target: root.controller
        function onPasswordFieldsCleared() {
            newPasswordField.text = ""
            confirmationField.text = ""
        }
    }

    ZdsSurface {
        objectName: "auth-callback-card"
        elevation: 1
        radius: 12

        Column {
            width: parent ? parent.width : 0
            spacing: 12

            Row {
                width: parent.width
                spacing: 12
                layoutDirection: root.controller.rightToLeft ? Qt.RightToLeft : Qt.LeftToRight

                // The status tile.
                Rectangle {
                    objectName: "auth-callback-status-tile"
                    readonly property string icon: root.controller.statusIcon
                    width: 40
                    height: 40
                    radius: 12
                    color: icon === "check" ? "#1A1F6B48" : icon === "alert" ? "#1AA3332F" : "#0F0E0D0B"
                    BusyIndicator {
                        objectName: "auth-callback-spinner"
                        visible: parent.icon === "spinner"
                        running: visible
                        anchors.centerIn: parent
                        width: 28
                        height: 28
                    }
                    ZdsIcon {
                        objectName: "auth-callback-status-glyph"
                        visible: parent.icon !== "spinner"
                        anchors.centerIn: parent
                        size: 22
                        glyph: parent.icon === "check" ? "check" : parent.icon === "alert" ? "alertCircle" : "shield"
                        color: parent.icon === "check" ? "#FF1F6B48" : parent.icon === "alert" ? "#FFA3332F"
                                                                                              : Zds.theme.colors.ink
                    }
                }
                ZdsText {
                    objectName: "auth-callback-title"
                    width: parent.width - 52
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.controller.title
                    textStyle: Zds.theme.style("sectionTitle")
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
            }

            ZdsText {
                objectName: "auth-callback-body"
                width: parent.width
                text: root.controller.body
                textStyle: Zds.theme.style("body")
            }

            ZdsNotice {
                objectName: "auth-callback-message"
                visible: root.controller.message !== ""
                width: parent.width
                message: root.controller.message
                tone: root.controller.messageTone
            }

            // The protected password form; it validates on submit only.
            Column {
                objectName: "auth-callback-password-form"
                visible: root.controller.showsPasswordForm
                width: parent.width
                spacing: 8

                TextField {
                    id: newPasswordField
                    objectName: "callback-password-new-field"
                    width: parent.width
                    label: root.controller.newPasswordLabel
                    echoMode: TextInput.Password
                    passwordCharacter: "\u2022"
                    enabled: !root.controller.busy
                    inputMethodHints: Qt.ImhHiddenText | Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                                      | Qt.ImhNoAutoUppercase
                }
                ZdsText {
                    objectName: "callback-password-new-error"
                    visible: text !== ""
                    width: parent.width
                    text: root.controller.newPasswordError
                    textStyle: Zds.theme.style("secondary")
                    color: ZdsStyle.theme.components.inputDecoration.errorColor
                }
                TextField {
                    id: confirmationField
                    objectName: "callback-password-confirm-field"
                    width: parent.width
                    label: root.controller.confirmationLabel
                    echoMode: TextInput.Password
                    passwordCharacter: "\u2022"
                    enabled: !root.controller.busy
                    inputMethodHints: Qt.ImhHiddenText | Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                                      | Qt.ImhNoAutoUppercase
                    onAccepted: if (!root.controller.busy)
                                    root.controller.submitPassword(newPasswordField.text, confirmationField.text)
                }
                ZdsText {
                    objectName: "callback-password-confirm-error"
                    visible: text !== ""
                    width: parent.width
                    text: root.controller.confirmationError
                    textStyle: Zds.theme.style("secondary")
                    color: ZdsStyle.theme.components.inputDecoration.errorColor
                }
                Item {
                    width: parent.width
                    height: changeButton.height
                    ZdsButton {
                        id: changeButton
                        objectName: "callback-password-update-button"
                        width: parent.width
                        expand: true
                        label: root.controller.changeLabel
                        leading: root.controller.busy ? "" : "key"
                        variant: 0
                        enabled: !root.controller.busy
                        rightToLeft: root.controller.rightToLeft
                        onActivated: root.controller.submitPassword(newPasswordField.text, confirmationField.text)
                    }
                    BusyIndicator {
                        objectName: "callback-password-busy"
                        visible: root.controller.busy
                        running: visible
                        width: 18
                        height: 18
                        // Where the key glyph stands, before the label.
                        x: (parent.width - changeLabelMetrics.width) / 2 - width - 8
                        anchors.verticalCenter: changeButton.verticalCenter
                    }
                    TextMetrics {
                        id: changeLabelMetrics
                        font: changeButton.labelStyle ? changeButton.labelStyle.font : Qt.font({})
                        text: root.controller.changeLabel
                    }
                }
            }

            ZdsButton {
                objectName: "auth-callback-sign-in"
                visible: root.controller.showsSignIn
                width: parent.width
                expand: true
                label: root.controller.signInLabel
                variant: root.controller.showsPasswordForm ? 4 : 0
                enabled: !root.controller.busy
                rightToLeft: root.controller.rightToLeft
                onActivated: root.controller.signIn()
            }

            ZdsButton {
                objectName: "auth-callback-continue"
                visible: root.controller.showsContinue
                width: parent.width
                expand: true
                label: root.controller.continueLabel
                leading: "arrowRight"
                variant: 0
                rightToLeft: root.controller.rightToLeft
                onActivated: root.controller.continueOn()
            }
        }
    }
}
