// The onboarding screen with the account's referral section in its
// referral slot (shown under the invite entry when toggled).
// Binds to ZelvaneKycOnboardingScreen (C++) and its referralSection.
import QtQuick
import Zelvane

ZelvaneKycOnboardingScreen {
    id: root

    referralSection: root.controller && root.controller.referralSection ? sectionView : null

    Component {
        id: sectionView

        ReferralSection {
            controller: root.controller.referralSection
        }
    }
}
