// The authorized devices card: the device-pair tile, title and body, a
// success pill with the number of active devices, and "Manage" under them.
import QtQuick
import Zelvane

ZdsSurface {
    id: card

    property QtObject controller

    objectName: "home-authorized-devices-card"

    Column {
        width: card.width - card.insetLeft - card.insetRight
        spacing: 8

        Item {
            width: parent.width
            height: Math.max(tile.height, texts.implicitHeight, pill.height)
            ZdsGlyphTile { id: tile; anchors.left: parent.left; glyph: "devicePair"; size: 40 }
            Column {
                id: texts
                anchors.left: tile.right
                anchors.leftMargin: 12
                anchors.right: pill.left
                anchors.rightMargin: 12
                spacing: 2
                ZdsText {
                    width: parent.width
                    text: card.controller.devicesTitle
                    textStyle: Zds.theme.style("bodyStrong")
                    horizontalAlignment: Text.AlignLeft
                }
                ZdsText {
                    width: parent.width
                    text: card.controller.devicesBody
                    textStyle: Zds.theme.style("secondary")
                    horizontalAlignment: Text.AlignLeft
                }
            }
            ZdsStatusPill {
                id: pill
                objectName: "home-active-devices-pill"
                anchors.right: parent.right
                label: card.controller.activeDevicesText
                tone: 2
            }
        }
        ZdsButton {
            objectName: "home-manage-devices-button"
            anchors.left: parent.left
            label: card.controller.devicesAction
            variant: 4
            size: 0
            onActivated: card.controller.manageDevices()
        }
    }
}
