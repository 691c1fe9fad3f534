// The multi-factor group of the profile page: its title with the Active or
// Inactive pill, then either the status row (shield-check glyph, title,
// subtitle, an 18 px spinner while the hand-off is read) with the full-width
// primary button below the group (Sign in again, Disable or Enable), or,
// while an enrolment is pending, the enrolment form in the group in their
// place. Binds to MfaSection (C++).
import QtQuick
import QtQuick.Controls
import ZdsStyle
import Zelvane

Item {
    id: root

    property QtObject controller

    objectName: "profile-mfa-section"
    width: parent ? parent.width : 480
    implicitHeight: group.implicitHeight
    height: implicitHeight

    ProfileGroup {
        id: group

        width: root.width
        title: root.controller.title
        rightToLeft: root.controller.rightToLeft
        headerTrailing: Component {
            ProfilePill {
                objectName: "profile-mfa-pill"
                label: root.controller.badge
                // The design system's tones: 0 neutral, 2 success.
                tone: root.controller.badgeTone === "success" ? 2 : 0
                rightToLeft: root.controller.rightToLeft
            }
        }
        prebuiltList: root.controller.enrolling ? enrollment : null
        footer: root.controller.enrolling ? null : primary

        ProfileListRow {
            objectName: "profile-mfa-row"
            glyph: "shieldCheck"
            title: root.controller.rowTitle
            subtitle: root.controller.rowSubtitle
            rightToLeft: root.controller.rightToLeft
            trailing: root.controller.loading ? spinner : null
        }
    }

    Component {
        id: enrollment

        TotpEnrollmentFormView {
            width: parent ? parent.width : 400
            controller: root.controller.enrollmentForm
        }
    }

    Component {
        id: primary

        ZdsButton {
            objectName: "profile-mfa-primary-action"
            width: parent ? parent.width : 400
            expand: true
            variant: 0
            label: root.controller.primaryLabel
            leading: root.controller.primaryGlyph
            rightToLeft: root.controller.rightToLeft
            enabled: root.controller.primaryEnabled
            opacity: enabled ? 1 : 0.45
            onActivated: root.controller.activatePrimary()
        }
    }

    Component {
        id: spinner

        BusyIndicator {
            objectName: "profile-mfa-progress"
            running: true
            width: 18
            height: 18
        }
    }
}
