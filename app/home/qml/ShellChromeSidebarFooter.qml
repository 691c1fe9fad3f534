// The sidebar's footer: the full language menu across the width, then the
// sign-out text button at the start.
import QtQuick
import Zelvane

Column {
    id: root
    objectName: "shellChromeSidebarFooter"
    property ShellChromeModel model
    property bool rightToLeft: Zds.rightToLeft
    LayoutMirroring.enabled: rightToLeft
    LayoutMirroring.childrenInherit: true
    signal localeChosen(string tag)
    signal signOut()
    spacing: 8

    ShellChromeLanguageDropdown {
        objectName: "global-rail-language-dropdown"
        model: root.model
        width: root.width
        onLocaleChosen: (tag) => root.localeChosen(tag)
    }
    Rectangle {
        id: signOutButton
        objectName: "global-rail-sign-out-button"
        width: signOutRow.implicitWidth + 16
        height: Math.max(36, signOutRow.implicitHeight + 12)
        x: root.rightToLeft ? root.width - width : 0
        radius: 10
        color: signOutArea.pressed ? "#140E0D0B" : signOutArea.containsMouse ? "#0A0E0D0B" : "transparent"
        Accessible.role: Accessible.Button
        Accessible.name: signOutText.text
        Accessible.onPressAction: root.signOut()
        Row {
            id: signOutRow
            anchors.centerIn: parent
            spacing: 8
            ZdsIcon {
                glyph: "logOut"
                size: 16
                color: "#FF0E0D0B"
                anchors.verticalCenter: parent.verticalCenter
            }
            ZdsText {
                id: signOutText
                text: root.model ? root.model.signOutLabel : ""
                textStyle: Zds.theme.style("label")
                anchors.verticalCenter: parent.verticalCenter
                Accessible.ignored: true
            }
        }
        MouseArea {
            id: signOutArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: root.signOut()
        }
    }
}
