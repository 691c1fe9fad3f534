// The top bar of narrow windows, one row inside the system insets (plus 8 px
// at the sides and 4 px above and below): the brand mark, the fitted sync
// status taking the free width, the notifications button (Channels) and the
// profile avatar (Profile).
import QtQuick
import Zelvane

Item {
    id: root
    objectName: "shellChromeCompactBar"
    property ShellChromeModel model
    // The window's safe-area insets.
    property var insets: ({
            "left": 0,
            "top": 0,
            "right": 0,
            "bottom": 0
        })
    property bool rightToLeft: Zds.rightToLeft
    LayoutMirroring.enabled: rightToLeft
    LayoutMirroring.childrenInherit: true
    signal selectProfile()
    signal selectChannels()

    readonly property double padLeft: 8 + (insets.left || 0)
    readonly property double padRight: 8 + (insets.right || 0)
    readonly property double padTop: 4 + (insets.top || 0)
    readonly property double padBottom: 4 + (insets.bottom || 0)

    implicitWidth: 360
    implicitHeight: padTop + row.height + padBottom

    Row {
        id: row
        x: root.padLeft
        y: root.padTop
        width: root.width - root.padLeft - root.padRight
        height: Math.max(logo.height, fitted.height, bell.height, avatar.height)
        Item {
            id: logo
            objectName: "zelvane-logo-tile"
            width: 28
            height: 28
            anchors.verticalCenter: parent.verticalCenter
            ZdsBrandMark {
                size: 28
                decorative: true
            }
        }
        Item { width: 10; height: 1 }
        ShellChromeFittedSyncStatus {
            id: fitted
            model: root.model
            width: Math.max(0, row.width - logo.width - 10 - bell.width - avatar.width)
            height: implicitHeight
            anchors.verticalCenter: parent.verticalCenter
        }
        ZdsIconButton {
            id: bell
            objectName: "global-mobile-notifications-button"
            glyph: "bellRing"
            tooltip: root.model ? root.model.notificationsLabel : ""
            anchors.verticalCenter: parent.verticalCenter
            onActivated: root.selectChannels()
        }
        Item {
            id: avatar
            objectName: "zelvane-topbar-profile-avatar"
            width: 44
            height: 44
            anchors.verticalCenter: parent.verticalCenter
            Accessible.role: Accessible.Button
            Accessible.name: root.model ? root.model.userAvatarLabel : ""
            Accessible.onPressAction: root.selectProfile()
            ZdsAvatar {
                name: root.model ? root.model.displayName : ""
                size: 32
                anchors.centerIn: parent
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                // Round: a press outside the circle is not the avatar's.
                onClicked: (mouse) => {
                    var dx = mouse.x - width / 2, dy = mouse.y - height / 2;
                    if (dx * dx + dy * dy <= (width / 2) * (width / 2))
                        root.selectProfile();
                }
            }
        }
    }
}
