// The verified channels page's section: one profile group titled "Alerts
// and delivery" with the count of verified channels in its header pill;
// inside, the intro, the fixed primary e-mail, the second e-mail's editor
// (destination and code fields, send and confirm), the Telegram editor with
// its connect and check buttons, SMS and WhatsApp as unavailable, and the
// refresh button. Binds to VerifiedChannelsSection (C++).
import QtQuick
import QtQuick.Controls
import ZdsStyle
import Zelvane

ProfileGroup {
    id: root

    property QtObject controller
    property QtObject shell
    readonly property var texts: root.controller ? root.controller.texts : ({})
    readonly property bool loading: root.controller ? root.controller.loading : false
    readonly property int pending: root.controller ? root.controller.pendingType : -1
    // NotificationChannelType: 0 email, 1 telegram.
    readonly property bool emailBusy: root.pending === 0 || root.loading
    readonly property bool telegramBusy: root.pending === 1 || root.loading

    objectName: "profile-notification-channels"
    rightToLeft: root.controller ? root.controller.rightToLeft : Zds.rightToLeft
    title: root.texts.groupTitle || ""
    headerTrailing: Component {
        ProfilePill {
            objectName: "profile-notification-channels-badge"
            label: root.controller ? root.controller.verifiedBadge : ""
            tone: 0
        }
    }
    prebuiltList: Component {
        Column {
            id: body

            width: parent ? parent.width : 360
            spacing: 0

            ZdsText {
                objectName: "profile-notification-channels-intro"
                width: body.width
                text: root.texts.introText || ""
                textStyle: Zds.theme.style("body")
                horizontalAlignment: Text.AlignLeft
                wrapMode: Text.WordWrap
            }
            ProfileListRow {
                objectName: "profile-primary-email-row"
                width: body.width
                glyph: "mail"
                title: root.texts.primaryEmailTitle || ""
                subtitle: root.texts.primaryEmailSubtitle || ""
                trailing: Component {
                    ProfilePill {
                        label: root.texts.primaryEmailBadge || ""
                        tone: 2
                    }
                }
            }
            ChannelDivider {}
            // The second e-mail's editor.
            ProfileListRow {
                objectName: "profile-email-channel-row"
                width: body.width
                glyph: "atSign"
                title: root.texts.secondEmailTitle || ""
                subtitle: root.controller ? root.controller.emailSubtitle : ""
                trailing: Component {
                    ProfilePill {
                        objectName: "profile-email-channel-pill"
                        label: root.controller && root.controller.emailVerified ? root.texts.verifiedLabel : root.texts.optionalBadge
                        tone: root.controller && root.controller.emailVerified ? 2 : 0
                    }
                }
            }
            Column {
                objectName: "profile-email-channel-inputs"
                width: body.width
                spacing: 8

                TextField {
                    id: destinationField

                    objectName: "profile-email-channel-destination"
                    width: parent.width
                    label: root.texts.destinationLabel || ""
                    placeholderText: root.texts.emailHint || ""
                    inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                    onTextEdited: root.controller.setDestinationText(0, text)
                    onAccepted: codeField.forceActiveFocus()
                    Component.onCompleted: text = root.controller ? root.controller.destinationText(0) : ""
                }
                TextField {
                    id: codeField

                    objectName: "profile-email-channel-code"
                    width: parent.width
                    label: root.texts.otpLabel || ""
                    inputMethodHints: Qt.ImhDigitsOnly
                    maximumLength: 6
                    onTextEdited: root.controller.setCodeText(0, text)
                    onAccepted: root.controller.confirmCode(0)
                    Component.onCompleted: text = root.controller ? root.controller.codeText(0) : ""
                }
                Connections {
                    target: root.controller
                    function onTextsReset() {
                        destinationField.text = root.controller.destinationText(0);
                        codeField.text = root.controller.codeText(0);
                    }
                }
                Flow {
                    width: parent.width
                    spacing: 8
                    layoutDirection: root.rightToLeft ? Qt.RightToLeft : Qt.LeftToRight

                    ChannelBusyButton {
                        objectName: "profile-email-channel-send"
                        label: root.pending === 0 ? (root.texts.sending || "") : (root.texts.sendOtp || "")
                        glyph: "send"
                        variant: 3
                        busy: root.pending === 0
                        enabled: !root.emailBusy
                        rightToLeft: root.rightToLeft
                        onActivated: root.controller.sendCode(0)
                    }
                    ZdsButton {
                        objectName: "profile-email-channel-confirm"
                        label: root.texts.confirmLabel || ""
                        leading: "check"
                        variant: 0
                        enabled: !root.emailBusy
                        rightToLeft: root.rightToLeft
                        onActivated: root.controller.confirmCode(0)
                    }
                }
            }
            ChannelDivider {}
            // The Telegram editor.
            ProfileListRow {
                objectName: "profile-telegram-channel-row"
                width: body.width
                glyph: "send"
                title: "Telegram"
                subtitle: root.controller ? root.controller.telegramSubtitle : ""
                trailing: Component {
                    ProfilePill {
                        objectName: "profile-telegram-channel-pill"
                        label: root.controller && root.controller.telegramVerified ? root.texts.verifiedLabel : root.texts.optionalBadge
                        tone: root.controller && root.controller.telegramVerified ? 2 : 0
                    }
                }
            }
            Column {
                objectName: "profile-telegram-link-actions"
                width: body.width
                spacing: 8

                ZdsText {
                    width: parent.width
                    text: root.texts.telegramInstructions || ""
                    textStyle: Zds.theme.style("secondary")
                    horizontalAlignment: Text.AlignLeft
                    wrapMode: Text.WordWrap
                }
                Flow {
                    width: parent.width
                    spacing: 8
                    layoutDirection: root.rightToLeft ? Qt.RightToLeft : Qt.LeftToRight

                    ChannelBusyButton {
                        objectName: "profile-telegram-connect-button"
                        label: root.texts.connectTelegram || ""
                        glyph: "send"
                        variant: 0
                        busy: root.pending === 1
                        enabled: !root.telegramBusy
                        rightToLeft: root.rightToLeft
                        onActivated: root.controller.connectTelegram()
                    }
                    ZdsButton {
                        objectName: "profile-telegram-sync-button"
                        label: root.texts.pressedStart || ""
                        leading: "checkCircle"
                        variant: 3
                        enabled: !root.telegramBusy
                        rightToLeft: root.rightToLeft
                        onActivated: root.controller.checkTelegram()
                    }
                }
            }
            ChannelDivider {}
            UnavailableChannelRow {
                objectName: "profile-sms-channel-row"
                width: body.width
                title: root.texts.smsTitle || ""
                text: root.texts.unavailableLabel || ""
            }
            ChannelDivider {}
            UnavailableChannelRow {
                objectName: "profile-whatsapp-channel-row"
                width: body.width
                title: "WhatsApp"
                text: root.texts.unavailableLabel || ""
            }
            Item {
                width: body.width
                height: refreshButton.height + 8

                ZdsButton {
                    id: refreshButton

                    objectName: "profile-notification-channels-refresh"
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    label: root.texts.refreshLabel || ""
                    leading: "refresh"
                    variant: 4
                    enabled: !root.loading
                    rightToLeft: root.rightToLeft
                    onActivated: root.controller.refresh()
                }
            }
        }
    }
}
