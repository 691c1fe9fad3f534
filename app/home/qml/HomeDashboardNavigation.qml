// The six shortcuts to the other destinations: one grouped list (narrow), or
// tiles wrapped in 3 columns from 720 px of section width, else 2, 8 px apart.
import QtQuick
import Zelvane

Column {
    id: root

    property QtObject controller
    property bool grid: false
    readonly property int columns: controller.gridColumns(width)
    readonly property double tileWidth: controller.tileWidth(width, columns)

    spacing: 0

    ZdsSectionHeader {
        objectName: "home-navigation-header"
        width: parent.width
        title: root.controller.yourVault
        actionLabel: root.controller.viewAll
        onAction: root.controller.openVault()
    }

    ZdsSurface {
        visible: !root.grid
        width: parent.width
        insetLeft: 0
        insetRight: 0
        insetTop: 4
        insetBottom: 4
        ZdsList {
            objectName: "home-navigation-list"
            width: root.width
            insetDividers: true
            Repeater {
                model: root.grid ? [] : root.controller.navigationEntries
                ZdsListRow {
                    required property var modelData
                    required property int index
                    objectName: "home-navigation-entry-" + index
                    width: root.width
                    title: modelData.title
                    subtitle: modelData.subtitle
                    tappable: true
                    leading: Component { ZdsGlyphTile { glyph: modelData.glyph; size: 40 } }
                    onActivated: root.controller.activateEntry(index)
                }
            }
        }
    }

    Flow {
        objectName: "home-navigation-grid"
        visible: root.grid
        width: parent.width
        spacing: 8
        Repeater {
            model: root.grid ? root.controller.navigationEntries : []
            ZdsSurface {
                required property var modelData
                required property int index
                objectName: "home-navigation-tile-" + index
                width: root.tileWidth
                insetLeft: 0
                insetRight: 0
                insetTop: 0
                insetBottom: 0
                ZdsListRow {
                    width: root.tileWidth
                    title: modelData.title
                    subtitle: modelData.subtitle
                    tappable: true
                    leading: Component { ZdsGlyphTile { glyph: modelData.glyph; size: 40 } }
                    onActivated: root.controller.activateEntry(index)
                }
            }
        }
    }
}
