// The identity-verification onboarding screen: the public frame (readable
// width) and top bar, the title, the body and the data notice; until the
// identity is verified the invite entry (with the referral section the route
// builder gives), the primary button, "Continue verification" while waiting,
// and the living status card; once verified the approved message only.
// Binds to ZelvaneKycOnboardingScreen (C++).
import QtQuick
import QtQuick.Controls
import ZdsStyle
import Zelvane

ZelvanePublicPage {
    id: root
    property QtObject controller
    // The account's referral section, shown under the invite entry when toggled.
    property Component referralSection: null

    objectName: "kyc-onboarding-screen"
    pageWidth: ZelvanePublicPageRules.Readable

    topBar: ZelvaneGlobalTopBar {
        locale: root.controller.localeTag
        variant: "unauth"
        rightToLeft: root.controller.rightToLeft
        onLocaleSelected: (tag) => root.controller.changeLocale(tag)
    }

    ZelvanePublicTitle {
        objectName: "kyc-onboarding-title"
        title: root.controller.title
    }
    Item { width: 1; height: 12 }
    ZdsText {
        objectName: "kyc-onboarding-body"
        text: root.controller.body
        textStyle: Zds.theme.style("body")
    }
    Item { width: 1; height: 16 }
    ZdsNotice {
        objectName: "kyc-onboarding-data-notice"
        message: root.controller.dataNotice
        tone: 5
    }
    Item { width: 1; height: 16 }

    // Not verified: the invite entry and, when open, the referral section.
    Column {
        objectName: "kyc-onboarding-referral"
        visible: !root.controller.verified
        spacing: 8
        ZdsButton {
            objectName: "onboarding-referral-code-entry"
            label: root.controller.referralLabel
            leading: "userPlus"
            variant: 4
            enabled: !root.controller.busy
            rightToLeft: root.controller.rightToLeft
            onActivated: root.controller.toggleReferral()
        }
        Loader {
            objectName: "kyc-onboarding-referral-section"
            width: parent.width
            active: root.controller.showReferral && root.referralSection !== null
            visible: active
            sourceComponent: root.referralSection
        }
        Item { width: 1; height: 8 }
    }

    // Verified: the approved message, no buttons.
    ZdsText {
        objectName: "kyc-onboarding-approved"
        visible: root.controller.verified
        text: root.controller.message
        textStyle: Zds.theme.style("subheadline")
    }

    Column {
        objectName: "kyc-onboarding-actions"
        visible: !root.controller.verified
        spacing: 10
        ZdsButton {
            objectName: "kyc-onboarding-primary"
            width: parent.width
            expand: true
            label: root.controller.primaryLabel
            leading: root.controller.waiting && !root.controller.warning ? "refresh" : "idCard"
            variant: 0
            enabled: !root.controller.busy
            rightToLeft: root.controller.rightToLeft
            onActivated: root.controller.primary()
        }
        ZdsButton {
            objectName: "kyc-onboarding-continue"
            visible: root.controller.showsContinue
            width: parent.width
            expand: true
            label: root.controller.continueLabel
            leading: "external"
            variant: 4
            enabled: !root.controller.busy
            rightToLeft: root.controller.rightToLeft
            onActivated: root.controller.continueVerification()
        }
        Item { width: 1; height: 6 }
    }

    // The status card: the ready text, the message, a progress bar while busy.
    ZdsLivingCard {
        objectName: "kyc-onboarding-status-card"
        visible: root.controller.showsStatusCard
        shape: 0
        trailingMark: true
        urgency: root.controller.warning ? 1 : 0
        intensity: root.controller.warning ? 0.55 : 1
        opacity: root.controller.warning ? 0.92 : 1
        announcement: root.controller.message

        Column {
            width: parent ? parent.width : 0
            spacing: 10
            ZdsText {
                objectName: "kyc-onboarding-ready"
                visible: root.controller.providerOpened
                width: parent.width
                text: root.controller.readyText
                textStyle: Zds.theme.style("body")
                color: "#FFF5EAD0"
            }
            ZdsText {
                objectName: "kyc-onboarding-message"
                visible: text !== ""
                width: parent.width
                text: root.controller.message
                textStyle: Zds.theme.style("body")
                color: "#B3F5EAD0"
            }
            ProgressBar {
                objectName: "kyc-onboarding-progress"
                visible: root.controller.busy
                width: parent.width
                indeterminate: true
            }
        }
    }
}
