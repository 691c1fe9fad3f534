// The rail's column: the brand, every destination with a short label under
// its glyph, the account avatar and the rail footer.
import QtQuick
import Zelvane

Item {
    id: content
    property var scaffold
    readonly property var column: ZdsShellRules.column(Zds.theme, true, scaffold.labels, scaffold.secondaryFlags,
                                                       Zds.textScale, scaffold.rightToLeft)

    Column {
        id: top
        width: parent.width
        Item { width: 1; height: 16 }
        Loader {
            objectName: "railBrand"
            anchors.horizontalCenter: parent.horizontalCenter
            sourceComponent: content.scaffold.railBrand
        }
        Item { width: 1; height: 16 }
    }
    ZdsShellNavList {
        objectName: "navList"
        y: top.height
        width: parent.width
        height: Math.max(0, bottom.y - top.height)
        scaffold: content.scaffold
        rail: true
        column: content.column
    }
    Column {
        id: bottom
        y: parent.height - height
        width: parent.width
        ZdsRailAccountAvatar {
            anchors.horizontalCenter: parent.horizontalCenter
            summary: content.scaffold.accountSummary
            visible: content.scaffold.accountSummary !== null
        }
        Item { width: 1; height: 8 }
        Loader {
            objectName: "railFooter"
            anchors.horizontalCenter: parent.horizontalCenter
            sourceComponent: content.scaffold.railFooter
        }
        Item { width: 1; height: 12 }
    }
}
