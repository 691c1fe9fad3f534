// The page of a recovery e-mail link: the public frame (form width) and top
// bar, the living hero card (shield mark) with the title, the body and,
// while the link is consumed, a small progress ring; below it "Open identity
// verification" once the provider's URL is known with the URL itself as
// selectable plain text (for a person whose browser did not open), below
// that, after a failure, the critical notice and "Try again", and last the
// way on ("Continue recovery" after a started claim, else "Back to the
// start"). Every text is plain text.
// Binds to RecoveryPublicLinkScreen (C++); consumes the link after its first frame.
import QtQuick
import QtQuick.Controls
import ZdsStyle
import Zelvane

ZelvanePublicPage {
    id: root
    property QtObject controller

    objectName: "recovery-public-link-screen"
    pageWidth: ZelvanePublicPageRules.Form
    Component.onCompleted: controller.viewShown()

    topBar: ZelvaneGlobalTopBar {
        locale: root.controller.localeTag
        variant: "unauth"
        rightToLeft: root.controller.rightToLeft
        onLocaleSelected: (tag) => root.controller.changeLocale(tag)
    }

    ZdsLivingCard {
        id: card
        objectName: "recovery-link-card"
        shape: 0
        trailingMark: true
        intensity: root.controller.particleIntensity
        particles.opacity: root.controller.particleOpacity
        announcement: root.controller.title

        Column {
            width: parent ? parent.width : 0
            spacing: 8
            LayoutMirroring.enabled: root.controller.rightToLeft
            LayoutMirroring.childrenInherit: true

            ZdsText {
                objectName: "recovery-link-title"
                width: parent.width
                text: root.controller.title
                textStyle: Zds.theme.style("sectionTitle")
                color: "#FFF5EAD0"
                horizontalAlignment: Text.AlignLeft
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            ZdsText {
                objectName: "recovery-link-body"
                width: parent.width
                text: root.controller.body
                textStyle: Zds.theme.style("body")
                color: "#B3F5EAD0"
                horizontalAlignment: Text.AlignLeft
            }
            Item {
                width: parent.width
                height: root.controller.busy ? 32 : 0
                visible: root.controller.busy
                BusyIndicator {
                    objectName: "recovery-link-progress"
                    running: root.controller.busy
                    width: 24
                    height: 24
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
        }
    }

    Item {
        visible: root.controller.showsOpen
        width: 1
        height: 16
    }
    ZdsButton {
        objectName: "recovery-link-open"
        visible: root.controller.showsOpen
        expand: true
        label: root.controller.openLabel
        leading: "external"
        variant: 0
        rightToLeft: root.controller.rightToLeft
        onActivated: root.controller.openVerification()
    }
    Item {
        visible: root.controller.showsOpen
        width: 1
        height: 12
    }
    ZdsText {
        objectName: "recovery-link-address-label"
        visible: root.controller.showsOpen
        width: parent ? parent.width : 0
        text: root.controller.addressLabel
        textStyle: Zds.theme.style("caption")
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
    }
    TextEdit {
        readonly property var addressStyle: Zds.theme.style("mono")
        objectName: "recovery-link-address"
        visible: root.controller.showsOpen
        width: parent ? parent.width : 0
        text: root.controller.verificationAddress
        textFormat: TextEdit.PlainText
        readOnly: true
        selectByMouse: true
        selectByKeyboard: true
        persistentSelection: true
        wrapMode: TextEdit.WrapAnywhere
        LayoutMirroring.enabled: false
        horizontalAlignment: TextEdit.AlignLeft
        font: addressStyle.font
        color: addressStyle.color
        Accessible.name: root.controller.addressLabel
    }

    Item {
        visible: root.controller.hasError
        width: 1
        height: 16
    }
    ZdsNotice {
        objectName: "recovery-link-error"
        visible: root.controller.hasError
        message: root.controller.errorText
        messageKey: "recovery-link-error-text"
        tone: 4
        rightToLeft: root.controller.rightToLeft
    }
    Item {
        visible: root.controller.hasError
        width: 1
        height: 12
    }
    ZdsButton {
        objectName: "recovery-link-retry"
        visible: root.controller.hasError
        expand: true
        label: root.controller.retryLabel
        leading: "refresh"
        variant: 0
        enabled: !root.controller.busy
        rightToLeft: root.controller.rightToLeft
        onActivated: root.controller.retry()
    }

    Item {
        visible: root.controller.showsOnward
        width: 1
        height: 16
    }
    ZdsButton {
        objectName: "recovery-link-onward"
        visible: root.controller.showsOnward
        expand: true
        label: root.controller.onwardLabel
        leading: "arrowRight"
        variant: 3
        rightToLeft: root.controller.rightToLeft
        onActivated: root.controller.onward()
    }
}
