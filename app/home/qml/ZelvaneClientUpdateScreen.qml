// The blocking screen while this version is no longer accepted: a centred
// column at most 420 px wide that scrolls when needed, with the tile, the
// title, the body, the channel's hint and, only when the action can run,
// the update button. Binds to ZelvaneClientUpdateController.
import QtQuick
import Zelvane

Rectangle {
    id: root

    property QtObject controller
    readonly property bool rtl: controller.rightToLeft

    objectName: "client-update-screen"
    color: "#FFF4F1EA"

    Flickable {
        anchors.fill: parent
        contentHeight: Math.max(height, column.implicitHeight + 48)
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: column
            width: Math.min(420, root.width - 48)
            x: (root.width - width) / 2
            y: Math.max(24, (parent.height - implicitHeight) / 2)
            spacing: 16

            Rectangle {
                objectName: "client-update-tile"
                width: 64
                height: 64
                radius: 18
                color: "white"
                anchors.horizontalCenter: parent.horizontalCenter
                ZdsIcon { anchors.centerIn: parent; glyph: "refresh"; size: 28; color: "#FF1C1A17" }
            }
            ZdsText {
                objectName: "client-update-title"
                width: parent.width
                text: root.controller.title
                textStyle: Zds.theme.style("headline")
                horizontalAlignment: Text.AlignHCenter
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            ZdsText {
                objectName: "client-update-body"
                width: parent.width
                text: root.controller.body
                textStyle: Zds.theme.style("body")
                horizontalAlignment: Text.AlignHCenter
            }
            ZdsText {
                objectName: "client-update-hint"
                visible: text.length > 0
                width: parent.width
                text: root.controller.hint
                textStyle: Zds.theme.style("secondary")
                horizontalAlignment: Text.AlignHCenter
            }
            ZdsButton {
                objectName: "client-update-action"
                visible: root.controller.canRun
                anchors.horizontalCenter: parent.horizontalCenter
                label: root.controller.actionLabel
                leading: root.controller.actionGlyph
                variant: 0
                size: 1
                rightToLeft: root.rtl
                onActivated: root.controller.runAction()
            }
        }
    }
}
