// The wide shells: the navigation column at the start edge (the 80 px rail
// or the 240 px sidebar) and the page area beside it; the sidebar's page sits
// on a white card.
import QtQuick
import Zelvane

Item {
    id: side
    property var scaffold
    property bool sidebar: false
    readonly property var geometry: ZdsShellRules.sideShell(sidebar, width, height, scaffold.insets,
                                                            scaffold.rightToLeft, actionWidth, actionHeight,
                                                            scaffold.floatingActionRestHeight)
    readonly property double actionWidth: scaffold.floatingAction ? scaffold.floatingAction.width : 0
    readonly property double actionHeight: scaffold.floatingAction ? scaffold.floatingAction.height : 0
    // What the scaffold puts into this shell.
    readonly property Item pageSlot: pageSlotItem
    readonly property var pageInsets: geometry.pageInsets
    readonly property Item actionParent: pageArea
    readonly property double actionX: geometry.actionX
    readonly property double actionY: geometry.actionY
    readonly property Item column: columnItem
    // Where a floating snack bar may lie (this shell's coordinates): across
    // the page card, clear of the navigation column, and 12 px above the
    // floating action, whose corner it would otherwise cover.
    readonly property rect snackBarArea: {
        var card = geometry.card;
        var top = geometry.pageArea.y + card.y;
        var bottom = top + card.height - 12;
        if (actionHeight > 0)
            bottom = Math.min(bottom, geometry.pageArea.y + geometry.actionY - 12);
        return Qt.rect(geometry.pageArea.x + card.x + 16, top, Math.max(0, card.width - 32), Math.max(0, bottom - top));
    }
    // How far the card's layers reach beyond it, for its shadow.
    readonly property double cardOverhang: 4

    Item {
        id: columnItem
        objectName: side.scaffold.railKey
        x: side.geometry.column.x
        y: side.geometry.column.y
        width: side.geometry.column.width
        height: side.geometry.column.height
        Loader {
            id: content
            x: side.geometry.columnInset.left
            y: side.geometry.columnInset.top
            width: parent.width - side.geometry.columnInset.left - side.geometry.columnInset.right
            height: parent.height - side.geometry.columnInset.top - side.geometry.columnInset.bottom
            sourceComponent: side.sidebar ? sidebarContent : railContent
        }
    }

    Item {
        id: pageArea
        objectName: "pageArea"
        x: side.geometry.pageArea.x
        y: side.geometry.pageArea.y
        width: side.geometry.pageArea.width
        height: side.geometry.pageArea.height

        Rectangle {
            anchors.fill: parent
            visible: !side.sidebar
            color: "#FFF5F4F0"
        }
        ZdsShellCard {
            objectName: "pageCard"
            visible: side.sidebar
            x: side.geometry.card.x - side.cardOverhang
            y: side.geometry.card.y - side.cardOverhang
            width: side.geometry.card.width + 2 * side.cardOverhang
            height: side.geometry.card.height + 2 * side.cardOverhang
        }
        // The page ends above the floating action: it covers no page control.
        Item {
            id: pageSlotItem
            x: side.geometry.card.x
            y: side.geometry.card.y
            width: side.geometry.card.width
            height: Math.max(0, side.geometry.pageBottom - side.geometry.card.y)
            clip: true
        }
        ZdsShellCard {
            visible: side.sidebar
            front: true
            z: 5
            x: side.geometry.card.x - side.cardOverhang
            y: side.geometry.card.y - side.cardOverhang
            width: side.geometry.card.width + 2 * side.cardOverhang
            height: side.geometry.card.height + 2 * side.cardOverhang
        }
    }

    Component {
        id: railContent
        ZdsRailContent {
            scaffold: side.scaffold
        }
    }
    Component {
        id: sidebarContent
        ZdsSidebarContent {
            scaffold: side.scaffold
        }
    }
}
