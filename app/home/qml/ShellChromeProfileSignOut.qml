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
    implicitWidth: shown && button.item ? button.item.implicitWidth : 0
    implicitHeight: shown && button.item ? 24 + button.item.height : 0
    width: implicitWidth
    height: implicitHeight

    Loader {
        id: button
        y: 24
        active: root.shown
        sourceComponent: buttonComponent
    }
    Component {
        id: buttonComponent
    ZdsButton {
        objectName: "global-mobile-sign-out-button"
        variant: 3
        size: 1
        leading: "logOut"
        label: root.model ? root.model.signOutLabel : ""
        onActivated: root.signOut()
    }
    }
}
