// The multi-factor group of the profile page: its title with the Active or
// Inactive pill, then either the status row (shield-check glyph, title,
// subtitle, a small spinner while the hand-off is read) with the full-width
// primary button (Sign in again, Disable or Enable), or, while an enrolment
// is pending, the enrolment form in their place. Binds to MfaSection (C++).
import QtQuick
import QtQuick.Controls
import ZdsStyle
import Zelvane

Item {
    id: root

    property QtObject controller

    objectName: "profile-mfa-section"
    width: parent ? parent.width : 480
    implicitHeight: card.height
    height: implicitHeight
    LayoutMirroring.enabled: root.controller ? root.controller.rightToLeft : false
    LayoutMirroring.childrenInherit: true

    ZdsSurface {
        id: card

        objectName: "profile-mfa-card"
        width: root.width
        height: body.implicitHeight + insetTop + insetBottom
        elevation: 1
        radius: 12

        Column {
            id: body

            width: card.width - card.insetLeft - card.insetRight
            spacing: 12

            Item {
                objectName: "profile-mfa-header"
                width: parent.width
                height: Math.max(title.implicitHeight, pill.height)

                ZdsText {
                    id: title
                    objectName: "profile-mfa-title"
                    anchors.left: parent.left
                    anchors.right: pill.left
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.controller.title
                    textStyle: Zds.theme.style("headline")
                    horizontalAlignment: Text.AlignLeft
                    elide: Text.ElideRight
                }
                ZdsStatusPill {
                    id: pill
                    objectName: "profile-mfa-pill"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    label: root.controller.badge
                    // The design system's tones: 0 neutral, 2 success.
                    tone: root.controller.badgeTone === "success" ? 2 : 0
                    rightToLeft: root.controller.rightToLeft
                }
            }

            ZdsListRow {
                objectName: "profile-mfa-row"
                visible: !root.controller.enrolling
                width: parent.width
                title: root.controller.rowTitle
                subtitle: root.controller.rowSubtitle
                rightToLeft: root.controller.rightToLeft
                leading: Component {
                    ZdsGlyphTile {
                        glyph: "shieldCheck"
                        size: 40
                    }
                }
                trailing: root.controller.loading ? spinner : null
            }

            ZdsButton {
                objectName: "profile-mfa-primary-action"
                visible: !root.controller.enrolling
                width: parent.width
                expand: true
                variant: 0
                label: root.controller.primaryLabel
                leading: root.controller.primaryGlyph
                rightToLeft: root.controller.rightToLeft
                enabled: root.controller.primaryEnabled
                opacity: enabled ? 1 : 0.45
                onActivated: root.controller.activatePrimary()
            }

            Loader {
                objectName: "profile-mfa-enrollment"
                active: root.controller.enrolling && root.controller.enrollmentForm !== null
                visible: active
                width: parent.width
                sourceComponent: TotpEnrollmentFormView {
                    width: parent ? parent.width : 400
                    controller: root.controller.enrollmentForm
                }
            }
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
