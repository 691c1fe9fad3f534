// One beneficiary in the wide grid; a tap opens its detail. The 44 px avatar
// and, at the other end, the share (a muted "—" under 1%); the name, the
// relationship label, the status badge, what they receive and the release
// conditions on one line.
import QtQuick
import Zelvane

ZdsSurface {
    id: root

    property var copy: ({})
    property var row: ({})
    signal opened()

    elevation: 1
    insetLeft: 16
    insetRight: 16
    insetTop: 16
    insetBottom: 16
    Accessible.role: Accessible.Button
    Accessible.name: row.name || ""

    TapHandler {
        onTapped: root.opened()
    }

    // A card keeps its aspect: what does not fit is cut at its inner edge.
    Item {
        width: parent.width
        height: parent.height
        clip: true
        Column {
            width: parent.width
            spacing: 6
            Item {
                width: parent.width
                height: 44
                ZdsAvatar {
                    name: root.row.name || ""
                    size: 44
                    anchors.left: parent.left
                }
                ZdsText {
                    objectName: "people-grid-percent"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: (root.row.percent || 0) < 1 ? "—" : (root.row.percentText || "")
                    textStyle: Zds.theme.style("figure")
                    color: (root.row.percent || 0) < 1 ? "#FF8A857C" : textStyle.color
                }
            }
            ZdsText {
                width: parent.width
                text: root.row.name || ""
                textStyle: Zds.theme.style("title")
                horizontalAlignment: Text.AlignLeft
                maximumLineCount: 1
                elide: Text.ElideRight
            }
            Row {
                anchors.left: parent.left
                spacing: 8
                ZdsText {
                    text: root.row.relationshipLabel || ""
                    textStyle: Zds.theme.style("secondary")
                    anchors.verticalCenter: parent.verticalCenter
                }
                PeopleStatusBadge {
                    copy: root.copy
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
            PeopleFactBlock {
                width: parent.width
                title: root.copy.whatTheyReceive || ""
                fact: root.row.assets || ({ lines: [], more: "" })
                fallback: root.copy.noAssignedAssets || ""
            }
            ZdsText {
                width: parent.width
                text: root.row.conditionText ? root.row.conditionText : (root.copy.releaseSafeguardsDetail || "")
                textStyle: Zds.theme.style("caption")
                horizontalAlignment: Text.AlignLeft
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }
    }
}
