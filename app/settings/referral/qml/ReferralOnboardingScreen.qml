// The onboarding screen with the account's referral section in its
// referral slot (shown under the invite entry when toggled).
// Binds to ReferralOnboardingHost (C++).
import QtQuick
import Zelvane

Item {
    id: root

    property QtObject controller

    objectName: "referral-onboarding-screen"

    ZelvaneKycOnboardingScreen {
        objectName: "kyc-onboarding-screen"
        anchors.fill: parent
        controller: root.controller.onboarding
        referralSection: Component {
            ReferralSection {
                controller: root.controller.referral
            }
        }
    }
}
