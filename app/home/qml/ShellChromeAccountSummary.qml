// The account summary the scaffold shows in the rail and the sidebar: the
// display name, the identity-verification badge and one accessible label;
// `tap` is the shell's to select Profile.
import QtQuick
import Zelvane

ZdsAccountSummary {
    id: root
    property ShellChromeModel model
    displayName: model ? model.displayName : ""
    semanticLabel: model ? model.accountLabel : ""
    statusBadge: Component {
        ShellChromeKycBadge {
            model: root.model
        }
    }
}
