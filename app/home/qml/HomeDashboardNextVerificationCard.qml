// The next verification: the pulse tile, the title and the countdown with the
// due date (or "not scheduled"), and "Verify now" at the end.
import QtQuick
import Zelvane

ZdsSurface {
    id: card

    property QtObject controller

    objectName: "home-next-verification-card"

    Item {
        width: card.width - card.insetLeft - card.insetRight
        height: Math.max(tile.height, texts.implicitHeight, verify.height)
        ZdsGlyphTile { id: tile; anchors.left: parent.left; glyph: "pulse"; size: 40 }
        Column {
            id: texts
            anchors.left: tile.right
            anchors.leftMargin: 12
            anchors.right: verify.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            ZdsText {
                width: parent.width
                text: card.controller.nextVerificationTitle
                textStyle: Zds.theme.style("bodyStrong")
                horizontalAlignment: Text.AlignLeft
            }
            ZdsText {
                objectName: "home-next-verification-line"
                width: parent.width
                text: card.controller.nextVerificationLine
                textStyle: Zds.theme.style("secondary")
                horizontalAlignment: Text.AlignLeft
            }
        }
        ZdsButton {
            id: verify
            objectName: "home-verify-now"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            label: card.controller.verifyAction
            variant: 4
            size: 0
            onActivated: card.controller.openHeartbeat()
        }
    }
}
