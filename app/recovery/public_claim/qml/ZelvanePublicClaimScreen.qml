// A beneficiary's claim page: the public frame (form width) and signed-out
// top bar, the living hero card (seal mark) with the title and the body;
// below it, once a replacement link was asked for, the neutral info notice,
// and on a claim link that has not asked yet "Send a new link" (outlined,
// mail glyph; disabled while the request runs). Every text is plain text.
// Binds to ZelvanePublicClaimScreen (C++).
import QtQuick
import ZdsStyle
import Zelvane

ZelvanePublicPage {
    id: root
    property QtObject controller

    objectName: "public-claim-screen"
    pageWidth: ZelvanePublicPageRules.Form

    topBar: ZelvaneGlobalTopBar {
        locale: root.controller.localeTag
        variant: "unauth"
        rightToLeft: root.controller.rightToLeft
        onLocaleSelected: (tag) => root.controller.changeLocale(tag)
    }

    ZdsLivingCard {
        id: card
        objectName: "public-claim-card"
        shape: 2            // seal
        urgency: 0          // normal
        checkInState: 0     // idle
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
                objectName: "public-claim-title"
                width: parent.width
                text: root.controller.title
                textFormat: Text.PlainText
                textStyle: Zds.theme.style("sectionTitle")
                color: "#FFFFFFFF"
                horizontalAlignment: Text.AlignLeft
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            ZdsText {
                objectName: "public-claim-body"
                width: parent.width
                text: root.controller.body
                textFormat: Text.PlainText
                textStyle: Zds.theme.style("body")
                color: "#B3F5EAD0"
                horizontalAlignment: Text.AlignLeft
            }
        }
    }

    Item {
        visible: root.controller.hasNotice
        width: 1
        height: 16
    }
    ZdsNotice {
        objectName: "public-claim-notice"
        visible: root.controller.hasNotice
        message: root.controller.notice
        messageKey: "public-claim-notice-text"
        tone: 5             // info
        rightToLeft: root.controller.rightToLeft
    }

    Item {
        visible: root.controller.showsReplacement
        width: 1
        height: 16
    }
    ZdsButton {
        objectName: "public-claim-request-replacement"
        visible: root.controller.showsReplacement
        expand: true
        label: root.controller.replacementLabel
        leading: "mail"
        variant: 3          // secondary: the outlined look of the design system
        enabled: root.controller.replacementEnabled
        rightToLeft: root.controller.rightToLeft
        onActivated: root.controller.requestReplacementLink()
    }
}
