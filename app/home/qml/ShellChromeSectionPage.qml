// The frame of the channels and support pages: a scrolling column (28 px at
// the sides, 24 above, 32 below) with the page's title and, 20 px below, its
// section.
import QtQuick
import QtQuick.Controls
import Zelvane

Flickable {
    id: root
    property string title
    property Component section: null
    property bool rightToLeft: Zds.rightToLeft
    LayoutMirroring.enabled: rightToLeft
    LayoutMirroring.childrenInherit: true
    contentWidth: width
    contentHeight: column.height + 24 + 32
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    Column {
        id: column
        x: 28
        y: 24
        width: root.width - 56
        spacing: 20
        ZdsText {
            objectName: "sectionPageTitle"
            width: column.width
            text: root.title
            textStyle: Zds.theme.style("headline")
            horizontalAlignment: Text.AlignLeft
            Accessible.role: Accessible.Heading
            Accessible.name: root.title
        }
        Loader {
            objectName: "sectionPageSection"
            width: column.width
            sourceComponent: root.section
        }
    }
}
