// The rail's footer, stacked and centred: the sync dot, the compact language
// menu and the sign-out button.
import QtQuick
import Zelvane

Column {
    id: root
    objectName: "shellChromeRailFooter"
    property ShellChromeModel model
    signal localeChosen(string tag)
    signal signOut()
    spacing: 8

    ShellChromeSyncDot {
        objectName: "shellRailSyncDot"
        label: root.model ? root.model.syncLabel : ""
        complete: root.model ? root.model.syncComplete : false
        anchors.horizontalCenter: parent.horizontalCenter
    }
    ShellChromeLanguageDropdown {
        objectName: "global-rail-language-dropdown"
        model: root.model
        compact: true
        anchors.horizontalCenter: parent.horizontalCenter
        onLocaleChosen: (tag) => root.localeChosen(tag)
    }
    ZdsIconButton {
        objectName: "global-rail-sign-out-button"
        glyph: "logOut"
        tooltip: root.model ? root.model.signOutLabel : ""
        anchors.horizontalCenter: parent.horizontalCenter
        onActivated: root.signOut()
    }
}
