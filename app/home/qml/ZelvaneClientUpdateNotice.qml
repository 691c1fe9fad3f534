// The app content under the update capsule: while an update is available
// the capsule (centred, at most 520 px wide, below the top system inset)
// stands at the top and the content moves under it, dropping its own top
// inset; otherwise the content keeps the inset and takes the whole height.
// Binds to ZelvaneClientUpdateController.
import QtQuick
import Zelvane

Item {
    id: root

    property QtObject controller
    // The height kept free of the system's bar at the top of the window.
    property double topSystemInset: 0
    // The inset the content keeps for itself: none while the capsule stands above it.
    readonly property double contentTopInset: shown ? 0 : topSystemInset
    readonly property bool shown: controller !== null && controller.noticeShown
    default property alias content: holder.data

    Rectangle {
        id: capsule
        objectName: "client-update-notice"
        visible: root.shown
        width: Math.min(520, root.width - 24)
        height: visible ? row.implicitHeight + 12 : 0
        x: (root.width - width) / 2
        y: root.topSystemInset + 8
        radius: height / 2
        color: "white"
        border.color: "#FFE2DCD0"
        border.width: 1
        Accessible.role: Accessible.AlertMessage
        Accessible.name: root.controller ? root.controller.noticeText : ""

        Row {
            id: row
            anchors.centerIn: parent
            LayoutMirroring.enabled: root.controller !== null && root.controller.rightToLeft
            LayoutMirroring.childrenInherit: true
            spacing: 10
            ZdsIcon {
                anchors.verticalCenter: parent.verticalCenter
                glyph: "refresh"
                size: 18
                color: "#FF1C1A17"
            }
            ZdsText {
                objectName: "client-update-notice-text"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, capsule.width - 64 - action.width)
                text: root.controller ? root.controller.noticeText : ""
                textStyle: Zds.theme.style("bodyStrong")
                elide: Text.ElideRight
            }
            ZdsButton {
                id: action
                objectName: "client-update-notice-action"
                anchors.verticalCenter: parent.verticalCenter
                label: root.controller ? root.controller.actionLabel : ""
                variant: 0
                size: 0
                onActivated: root.controller.runAction()
            }
        }
    }

    Item {
        id: holder
        objectName: "client-update-content"
        width: root.width
        y: root.shown ? capsule.y + capsule.height + 8 : 0
        height: root.height - y
    }
}
