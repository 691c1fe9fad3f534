// The profile page's sign-out button of narrow windows, 24 px below what is
// above it; beyond the compact layout it takes no space.
import QtQuick
import Zelvane

Item {
    id: root
    objectName: "shellChromeProfileSignOut"
    property ShellChromeModel model
    signal signOut()

    readonly property var shellScope: parent, ZdsShellRules.shellScopeOf(root)
    readonly property bool shown: shellScope !== null && shellScope.isCompact

    visible: shown
    implicitWidth: shown ? button.implicitWidth : 0
    implicitHeight: shown ? 24 + button.height : 0
    height: implicitHeight

    ZdsButton {
        id: button
        objectName: "global-mobile-sign-out-button"
        visible: root.shown
        y: 24
        variant: 3
        size: 1
        leading: "logOut"
        label: root.model ? root.model.signOutLabel : ""
        onActivated: root.signOut()
    }
}
