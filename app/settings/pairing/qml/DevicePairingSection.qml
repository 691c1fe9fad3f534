// A pairing section: its title as a section header above a white card
// (elevation 1, corner radius 12, padding 16) whose children stand in a
// column stretched to the card's full width.
import QtQuick
import Zelvane

Column {
    id: root

    property string title
    default property alias content: body.data

    width: parent ? parent.width : implicitWidth
    LayoutMirroring.enabled: Zds.rightToLeft
    LayoutMirroring.childrenInherit: true

    ZdsSectionHeader {
        objectName: "devicePairingSectionTitle"
        width: root.width
        title: root.title
    }
    ZdsSurface {
        id: card

        objectName: "devicePairingSectionCard"
        width: root.width
        height: body.implicitHeight + insetTop + insetBottom
        elevation: 1
        radius: 12

        Column {
            id: body

            width: card.width - card.insetLeft - card.insetRight
            spacing: 12
            onChildrenChanged: stretch()
            Component.onCompleted: stretch()

            function stretch() {
                for (var i = 0; i < children.length; ++i)
                    children[i].width = Qt.binding(function() { return body.width })
            }
        }
    }
}
