// The sidebar's column: the brand, every destination as a glyph-and-label
// row, the sync status, the account block and the sidebar footer.
import QtQuick
import Zelvane

Item {
    id: content
    property var scaffold
    readonly property var column: ZdsShellRules.column(Zds.theme, false, scaffold.labels, scaffold.secondaryFlags,
                                                       Zds.textScale, scaffold.rightToLeft)
    readonly property bool rightToLeft: scaffold.rightToLeft

    Item {
        id: inner
        x: 12
        width: parent.width - 24
        height: parent.height

        Column {
            id: top
            width: parent.width
            Item { width: 1; height: 16 }
            Item {
                width: parent.width
                height: 40
                Loader {
                    objectName: "sidebarBrand"
                    anchors.verticalCenter: parent.verticalCenter
                    x: content.rightToLeft ? parent.width - 10 - width : 10
                    sourceComponent: content.scaffold.sidebarBrand
                }
            }
            Item { width: 1; height: 20 }
        }
        ZdsShellNavList {
            objectName: "navList"
            y: top.height
            width: parent.width
            height: Math.max(0, bottom.y - top.height)
            scaffold: content.scaffold
            rail: false
            column: content.column
        }
        Column {
            id: bottom
            y: parent.height - height
            width: parent.width
            Item { width: 1; height: 12; visible: status.item !== null }
            Loader {
                id: status
                objectName: "syncStatus"
                x: content.rightToLeft ? 8 : 10
                width: parent.width - 18
                sourceComponent: content.scaffold.syncStatus
            }
            Item { width: 1; height: 8 }
            ZdsSidebarAccount {
                width: parent.width
                summary: content.scaffold.accountSummary
                visible: content.scaffold.accountSummary !== null
            }
            Item { width: 1; height: 4 }
            Loader {
                objectName: "sidebarFooter"
                width: parent.width
                sourceComponent: content.scaffold.sidebarFooter
            }
            Item { width: 1; height: 8 }
        }
    }
}
