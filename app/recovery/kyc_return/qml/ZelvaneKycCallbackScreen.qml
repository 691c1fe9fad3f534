// The identity-verification return page: the public frame (form width) and
// the signed-out top bar, the living card (shield mark at the state's two
// strengths and urgency) with the title, the body and, while processing, a
// 24 x 24 spinner; below it the warning notice when one is set, then the
// state's action button (none while processing or after a success). Every
// text is plain text. Binds to ZelvaneKycCallbackScreen (C++); the return
// flow runs after the first frame.
import QtQuick
import QtQuick.Controls
import ZdsStyle
import Zelvane

ZelvanePublicPage {
    id: root
    property QtObject controller

    objectName: "kyc-callback-screen"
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
        objectName: "kyc-callback-card"
        shape: 0
        trailingMark: true
        urgency: root.controller.urgency
        intensity: root.controller.particleIntensity
        particles.opacity: root.controller.particleOpacity
        announcement: root.controller.title

        Column {
            width: parent ? parent.width : 0
            spacing: 8
            LayoutMirroring.enabled: root.controller.rightToLeft
            LayoutMirroring.childrenInherit: true

            ZdsText {
                objectName: "kyc-callback-title"
                width: parent.width
                text: root.controller.title
                textStyle: Zds.theme.style("sectionTitle")
                color: "#FFFFFFFF"
                horizontalAlignment: Text.AlignLeft
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            ZdsText {
                objectName: "kyc-callback-body"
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
                    objectName: "kyc-callback-progress"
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
        visible: root.controller.hasDetail
        width: 1
        height: 16
    }
    ZdsNotice {
        objectName: "kyc-callback-detail"
        visible: root.controller.hasDetail
        message: root.controller.detailMessage
        messageKey: "kyc-callback-detail-text"
        tone: 3
        rightToLeft: root.controller.rightToLeft
    }

    Item {
        visible: root.controller.showsAction
        width: 1
        height: 16
    }
    ZdsButton {
        objectName: "kyc-callback-action"
        visible: root.controller.showsAction
        expand: true
        label: root.controller.actionLabel
        leading: root.controller.actionGlyph
        variant: 0
        rightToLeft: root.controller.rightToLeft
        onActivated: root.controller.runAction()
    }
}
