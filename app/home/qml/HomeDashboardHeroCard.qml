// The dashboard's hero card on the living card (shield mark, progress at the
// protected ratio or full for an empty vault): the status pill, the last
// check-in, the item line and a thin progress bar; in the wide layout also
// the total wealth, beside the column from 520 px of card width, else under
// it. The mark stands in its slot at the card's end (dropped when the texts
// would keep less than 180 px). The total here is never masked.
import QtQuick
import Zelvane

ZdsLivingCard {
    id: card

    property QtObject controller
    property bool withWealth: false
    readonly property bool wealthBeside: withWealth && controller.wealthBeside(width)

    objectName: "vault-status-surface"
    shape: 0
    urgency: 0
    checkInState: 0
    coverage: controller.heroProgress
    minContentWidth: 180

    // The row's width that the mark's slot leaves.
    Item {
        width: parent.width
        height: card.wealthBeside ? Math.max(column.implicitHeight, wealth.implicitHeight)
                                  : column.implicitHeight + (card.withWealth ? 16 + wealth.implicitHeight : 0)

        Column {
            id: column
            anchors.left: parent.left
            width: card.wealthBeside ? parent.width - wealth.width - 24 : parent.width
            spacing: 10

            ZdsStatusPill {
                objectName: "home-hero-pill"
                anchors.left: parent.left
                label: card.controller.heroPillLabel
                tone: card.controller.heroPillTone
            }
            ZdsText {
                objectName: "home-hero-last-check-in"
                width: parent.width
                text: card.controller.lastCheckInLine
                textStyle: Zds.theme.style("body")
                color: "#FFC9C0B0"
                horizontalAlignment: Text.AlignLeft
            }
            ZdsText {
                objectName: "home-hero-items"
                width: parent.width
                text: card.controller.itemLine
                textStyle: Zds.theme.style("title")
                color: "white"
                horizontalAlignment: Text.AlignLeft
            }
            Rectangle {
                objectName: "home-hero-progress"
                width: parent.width
                height: 6
                radius: 3
                color: "#33FFFFFF"
                Rectangle {
                    objectName: "home-hero-progress-fill"
                    anchors.left: parent.left
                    height: parent.height
                    radius: 3
                    width: parent.width * card.controller.protectedRatio
                    color: "#FFC9A961"
                }
            }
        }

        Column {
            id: wealth
            objectName: "home-hero-wealth"
            visible: card.withWealth
            width: card.wealthBeside ? Math.min(parent.width * 0.4, 360) : parent.width
            // Beside the column at the card's end, or under it at its start.
            x: card.wealthBeside === card.controller.rightToLeft ? 0 : parent.width - width
            y: card.wealthBeside ? (parent.height - implicitHeight) / 2 : column.implicitHeight + 16
            spacing: 4
            ZdsText {
                width: parent.width
                text: card.controller.wealthLabel
                textStyle: Zds.theme.style("heroLabel")
                horizontalAlignment: card.wealthBeside ? Text.AlignRight : Text.AlignLeft
            }
            ZdsText {
                objectName: "home-hero-total"
                width: parent.width
                text: card.controller.totalWealthText
                textStyle: Zds.theme.style("heroFigure")
                fit: true
                color: "white"
                horizontalAlignment: card.wealthBeside ? Text.AlignRight : Text.AlignLeft
            }
        }
    }
}
