// One device: its glyph on a tile; the name with the status pill; the
// platform, " · " and the last access; then Rename and Revoke, both disabled
// while the screen is busy, Revoke also for the current and revoked devices.
import QtQuick
import Zelvane

Item {
    id: item

    property var row
    property QtObject controller

    objectName: "device-row-" + row.id
    width: parent ? parent.width : 0
    implicitHeight: column.implicitHeight + 24
    height: implicitHeight

    ZdsGlyphTile {
        id: tile
        anchors.left: parent.left
        y: 12
        glyph: item.row.glyph
        size: 40
    }
    Column {
        id: column
        anchors.left: tile.right
        anchors.leftMargin: 12
        anchors.right: parent.right
        y: 12
        spacing: 6

        Row {
            width: parent.width
            spacing: 8
            ZdsText {
                objectName: "device-name-" + item.row.id
                width: Math.min(implicitWidth, parent.width - pill.width - 8)
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
                text: item.row.name
                textStyle: Zds.theme.style("bodyStrong")
                horizontalAlignment: Text.AlignLeft
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            ZdsStatusPill {
                id: pill
                objectName: "device-pill-" + item.row.id
                anchors.verticalCenter: parent.verticalCenter
                label: item.row.pillLabel
                tone: item.row.pillTone
            }
        }
        ZdsText {
            objectName: "device-subtitle-" + item.row.id
            width: parent.width
            textFormat: Text.PlainText
            text: item.row.subtitle
            textStyle: Zds.theme.style("secondary")
            horizontalAlignment: Text.AlignLeft
            wrapMode: Text.Wrap
        }
        Row {
            spacing: 8
            ZdsButton {
                objectName: "device-rename-" + item.row.id
                label: item.controller.renameLabel
                leading: "edit"
                variant: 3
                size: 0
                enabled: !item.controller.busy
                onActivated: item.controller.rename(item.row.id)
            }
            ZdsButton {
                objectName: "device-revoke-" + item.row.id
                label: item.controller.revokeLabel
                leading: "logOut"
                variant: 3
                size: 0
                enabled: !item.controller.busy && item.row.canRevoke
                onActivated: if (item.row.canRevoke) item.controller.revoke(item.row.id)
            }
        }
    }
}
