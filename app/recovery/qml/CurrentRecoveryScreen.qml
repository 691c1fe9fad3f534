// The "Account recovery" page: the public frame and top bar, the title, the
// identity-verification outcome and restart notices, the explanation, the
// e-mail block, the card of the intake record (status, proof field and its
// buttons, refresh, grace deadline, restart), the progress indicator, the
// failure notice and last "Back to the start". Binds to
// CurrentRecoveryScreen (C++), which holds every state and text; the view keeps only the two field texts, and the proof
// leaves its field on verify. Reopens the active intake after its first frame.
import QtQuick
import QtQuick.Controls
import ZdsStyle
import Zelvane

ZelvanePublicPage {
    id: root
    property QtObject controller

    readonly property var texts: controller.texts
    readonly property bool busy: controller.busy
    readonly property bool rtl: controller.rightToLeft

    objectName: "current-recovery-screen"
    scrollKey: "current-recovery-screen"
    pageWidth: ZelvanePublicPageRules.Form
    contentColumn.spacing: 16
    LayoutMirroring.enabled: rtl
    LayoutMirroring.childrenInherit: true
    Component.onCompleted: controller.viewShown()

    topBar: ZelvaneGlobalTopBar {
        locale: root.controller.localeTag
        variant: "unauth"
        rightToLeft: root.rtl
        onLocaleSelected: (tag) => root.controller.changeLocale(tag)
    }

    Connections {
        target: root.controller
        function onProofCleared() { proofField.clear() }
    }

    ZelvanePublicTitle {
        objectName: "current-recovery-title"
        title: root.texts.title
        horizontalAlignment: Text.AlignLeft
    }

    ZdsNotice {
        objectName: "current-recovery-kyc-outcome"
        visible: root.controller.outcomeNotice !== ""
        message: root.controller.outcomeNotice
        tone: 3
        rightToLeft: root.rtl
    }

    ZdsNotice {
        objectName: "current-recovery-restart-notice"
        visible: root.controller.restartNotice !== ""
        message: root.controller.restartNotice
        tone: 5
        rightToLeft: root.rtl
    }

    ZdsText {
        objectName: "current-recovery-explain"
        text: root.texts.explain
        textStyle: Zds.theme.style("body")
        horizontalAlignment: Text.AlignLeft
    }

    // ---- The account e-mail and the start (or resend) button
    Column {
        objectName: "current-recovery-email-block"
        visible: root.controller.showsEmailBlock
        spacing: 12

        TextField {
            id: emailField
            objectName: "current-recovery-email"
            width: parent.width
            label: root.texts.email
            enabled: !root.busy
            inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
            onAccepted: if (!root.busy) root.controller.start(emailField.text)
        }
        ZdsButton {
            objectName: "current-recovery-start"
            width: parent.width
            expand: true
            label: root.controller.startLabel
            leading: "mail"
            variant: 0
            enabled: !root.busy
            rightToLeft: root.rtl
            onActivated: root.controller.start(emailField.text)
        }
    }

    // ---- The intake record
    ZdsSurface {
        objectName: "current-recovery-card"
        visible: root.controller.hasRecord
        elevation: 1
        radius: 12

        Column {
            width: parent ? parent.width : 0
            spacing: 12

            ZdsText {
                objectName: "current-recovery-status"
                visible: root.controller.showsStatus
                width: parent.width
                text: root.controller.statusText
                textStyle: Zds.theme.style("bodyStrong")
                horizontalAlignment: Text.AlignLeft
            }

            Column {
                objectName: "current-recovery-proof-block"
                visible: root.controller.showsProofBlock
                width: parent.width
                spacing: 12

                TextField {
                    id: proofField
                    objectName: "current-recovery-proof"
                    width: parent.width
                    label: root.texts.code
                    maximumLength: 43
                    enabled: !root.busy
                    inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase | Qt.ImhSensitiveData
                    onAccepted: if (!root.busy) root.controller.verify(proofField.text)
                    Component.onDestruction: clear()
                }
                ZdsButton {
                    objectName: "current-recovery-verify"
                    width: parent.width
                    expand: true
                    label: root.texts.verify
                    leading: "check"
                    variant: 0
                    enabled: !root.busy
                    rightToLeft: root.rtl
                    onActivated: root.controller.verify(proofField.text)
                }
                Item {
                    visible: root.controller.showsConfirm
                    width: parent.width
                    height: confirmButton.implicitHeight
                    ZdsButton {
                        id: confirmButton
                        objectName: "current-recovery-confirm"
                        anchors.left: parent.left
                        label: root.texts.confirm
                        variant: 4
                        enabled: !root.busy
                        opacity: enabled ? 1 : 0.45
                        rightToLeft: root.rtl
                        onActivated: root.controller.confirm()
                    }
                }
                Item {
                    width: parent.width
                    height: withdrawButton.implicitHeight
                    ZdsButton {
                        id: withdrawButton
                        objectName: "current-recovery-withdraw"
                        anchors.left: parent.left
                        label: root.texts.withdraw
                        variant: 4
                        enabled: !root.busy
                        opacity: enabled ? 1 : 0.45
                        rightToLeft: root.rtl
                        onActivated: root.controller.withdraw()
                    }
                }
            }

            Item {
                visible: root.controller.showsRefresh
                width: parent.width
                height: refreshButton.implicitHeight
                ZdsButton {
                    id: refreshButton
                    objectName: "current-recovery-refresh"
                    anchors.left: parent.left
                    label: root.texts.refresh
                    leading: "refresh"
                    variant: 4
                    enabled: !root.busy
                    opacity: enabled ? 1 : 0.45
                    rightToLeft: root.rtl
                    onActivated: root.controller.refresh()
                }
            }

            Column {
                objectName: "current-recovery-grace"
                visible: root.controller.showsGraceDeadline
                width: parent.width
                spacing: 4
                ZdsText {
                    objectName: "current-recovery-grace-deadline"
                    width: parent.width
                    text: root.controller.graceDeadline
                    textStyle: Zds.theme.style("body")
                    horizontalAlignment: Text.AlignLeft
                }
                ZdsText {
                    objectName: "current-recovery-cancel"
                    width: parent.width
                    text: root.texts.cancel
                    textStyle: Zds.theme.style("caption")
                    horizontalAlignment: Text.AlignLeft
                }
            }

            Item {
                visible: root.controller.showsRestart
                width: parent.width
                height: restartButton.implicitHeight
                ZdsButton {
                    id: restartButton
                    objectName: "current-recovery-restart"
                    anchors.left: parent.left
                    label: root.texts.restart
                    leading: "refresh"
                    variant: 4
                    enabled: !root.busy
                    opacity: enabled ? 1 : 0.45
                    rightToLeft: root.rtl
                    onActivated: root.controller.restart()
                }
            }
        }
    }

    Item {
        visible: root.busy
        height: progress.height
        BusyIndicator {
            id: progress
            objectName: "current-recovery-progress"
            running: root.busy
            width: 28
            height: 28
            anchors.horizontalCenter: parent.horizontalCenter
        }
    }

    ZdsNotice {
        objectName: "current-recovery-error"
        visible: root.controller.errorText !== ""
        message: root.controller.errorText
        tone: 4
        rightToLeft: root.rtl
    }

    ZdsButton {
        objectName: "current-recovery-back"
        label: root.controller.backLabel
        variant: 3
        enabled: !root.busy
        opacity: enabled ? 1 : 0.45
        rightToLeft: root.rtl
        onActivated: root.controller.back()
    }
}
