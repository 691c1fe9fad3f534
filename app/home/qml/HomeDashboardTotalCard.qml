// The narrow layout's total card: the title with the show/hide control at its
// end, the amount (masked until shown) and the item count. A tap elsewhere on
// the card opens the vault.
import QtQuick
import Zelvane

ZdsSurface {
    id: card

    property QtObject controller

    objectName: "home-total-card"

    // Behind the content, over the whole card (outside the measured content).
    MouseArea {
        objectName: "home-total-card-tap"
        parent: card
        anchors.fill: parent
        z: -1
        onClicked: card.controller.openVault()
    }

    Column {
        width: card.width - card.insetLeft - card.insetRight
        spacing: 4

        Item {
            width: parent.width
            height: Math.max(title.implicitHeight, toggle.height)
            ZdsText {
                id: title
                anchors.left: parent.left
                anchors.right: toggle.left
                anchors.verticalCenter: parent.verticalCenter
                text: card.controller.totalWealthTitle
                textStyle: Zds.theme.style("bodyStrong")
                horizontalAlignment: Text.AlignLeft
            }
            ZdsIconButton {
                id: toggle
                objectName: "home-total-toggle"
                anchors.right: parent.right
                glyph: card.controller.toggleGlyph
                tooltip: card.controller.toggleLabel
                Accessible.name: card.controller.toggleLabel
                onActivated: card.controller.toggleTotal()
            }
        }
        ZdsText {
            objectName: "home-total-amount"
            width: parent.width
            text: card.controller.shownAmount
            textStyle: Zds.theme.style("figure")
            horizontalAlignment: Text.AlignLeft
        }
        ZdsText {
            width: parent.width
            text: card.controller.itemCountText
            textStyle: Zds.theme.style("secondary")
            horizontalAlignment: Text.AlignLeft
        }
    }
}
