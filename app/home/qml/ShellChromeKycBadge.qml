// The identity-verification badge of the account summary.
import QtQuick
import Zelvane

ZdsStatusPill {
    objectName: "shellKycBadge"
    property ShellChromeModel model
    label: model ? model.badgeLabel : ""
    tone: model ? model.badgeTone : 3
}
