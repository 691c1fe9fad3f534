// One beneficiary of the narrow list; a tap opens its detail. The 48 px
// avatar, the name, the full relationship, what they receive, the status
// badge and the delivery preview button; the share over "share" at the end
// when it is above 0.
import QtQuick
import Zelvane

Item {
    id: root

    property var copy: ({})
    property var row: ({})
    property bool divided: false
    signal opened()
    signal previewRequested()

    implicitHeight: content.implicitHeight + 28 + (divided ? 1 : 0)
    Accessible.role: Accessible.Button
    Accessible.name: row.name || ""

    ZdsHairline {
        visible: root.divided
        width: root.width
    }
    TapHandler {
        onTapped: root.opened()
    }

    Row {
        id: content
        x: 16
        y: 14 + (root.divided ? 1 : 0)
        width: root.width - 32
        spacing: 12
        ZdsAvatar {
            name: root.row.name || ""
            size: 48
        }
        Column {
            width: parent.width - 48 - 12 - (shareColumn.visible ? shareColumn.width + 12 : 0)
            spacing: 4
            ZdsText {
                objectName: "people-row-name"
                width: parent.width
                text: root.row.name || ""
                textStyle: Zds.theme.style("bodyStrong")
                horizontalAlignment: Text.AlignLeft
            }
            ZdsText {
                objectName: "people-row-relationship"
                width: parent.width
                visible: text !== ""
                text: root.row.relationship || ""
                textStyle: Zds.theme.style("secondary")
                horizontalAlignment: Text.AlignLeft
            }
            PeopleFactBlock {
                width: parent.width
                title: root.copy.inlineWhat || ""
                fact: root.row.assets || ({ lines: [], more: "" })
                fallback: root.copy.inlineNoAssignedAssets || ""
            }
            PeopleStatusBadge {
                anchors.left: parent.left
                copy: root.copy
            }
            PeopleActionButton {
                objectName: "people-row-preview"
                anchors.left: parent.left
                label: root.copy.inlineDeliveryPreview || ""
                glyph: "eye"
                look: "text"
                onActivated: root.previewRequested()
            }
        }
        Column {
            id: shareColumn
            visible: (root.row.percent || 0) > 0
            spacing: 0
            ZdsText {
                objectName: "people-row-percent"
                anchors.right: parent.right
                text: root.row.percentText || ""
                textStyle: Zds.theme.style("figure")
            }
            ZdsText {
                anchors.right: parent.right
                text: root.copy.inlineShare || ""
                textStyle: Zds.theme.style("caption")
            }
        }
    }
}
