// One row of the all-items table, its cells at the columns' flex weights
// (3/2/2/2/1 of the row's inner width): the name cell (34 px glyph tile, the
// title and the lock label under it, the "More actions" button at its end
// for a locked asset), the category, the designation, the updated date in
// the small muted monospaced style and the status pill at the start edge.
// Every row but the last has a hairline at its bottom edge.
import QtQuick
import Zelvane

Item {
    id: root

    property var row: ({})
    property var copy: ({})
    property bool last: false
    signal opened(int assetIndex)
    signal managed(int assetIndex)

    readonly property double inner: width - 32
    readonly property double unit: inner / 10

    objectName: "vault-table-row-" + row.assetIndex
    implicitHeight: Math.max(60, nameTexts.implicitHeight + 24) + (last ? 0 : 1)
    Accessible.role: Accessible.Button
    Accessible.name: row.title || ""
    Accessible.onPressAction: opened(row.assetIndex)

    ZdsTapTarget {
        width: root.width
        height: root.height - (root.last ? 0 : 1)
        tappable: true
        radius: 0
        circle: false
        focusRingOffset: -2
        onTapped: root.opened(root.row.assetIndex)

        Row {
            id: cells
            x: 16
            width: root.inner
            height: parent.height
            Item {
                objectName: "vault-table-name-cell-" + root.row.assetIndex
                width: root.unit * 3
                height: parent.height
                ZdsGlyphTile {
                    id: tile
                    objectName: "vault-table-glyph-" + root.row.assetIndex
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    glyph: root.row.glyph || ""
                    size: 34
                }
                Column {
                    id: nameTexts
                    anchors.left: tile.right
                    anchors.leftMargin: 12
                    anchors.right: manage.visible ? manage.left : parent.right
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    ZdsText {
                        width: parent.width
                        text: root.row.title || ""
                        textStyle: Zds.theme.style("bodyStrong")
                        fit: false
                        wrapMode: Text.NoWrap
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        horizontalAlignment: Text.AlignLeft
                    }
                    ZdsText {
                        objectName: "vault-table-lock-" + root.row.assetIndex
                        visible: root.row.locked === true
                        width: parent.width
                        text: root.row.lockLabel || ""
                        textStyle: Zds.theme.style("caption")
                        wrapMode: Text.NoWrap
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        horizontalAlignment: Text.AlignLeft
                    }
                }
                VaultScreenManageButton {
                    id: manage
                    objectName: "vault-table-manage-" + root.row.assetIndex
                    visible: root.row.locked === true
                    anchors.right: parent.right
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    copy: root.copy
                    onActivated: root.managed(root.row.assetIndex)
                }
            }
            Repeater {
                model: [
                    { "key": "category", "text": root.row.categoryLabel || "", "mono": false },
                    { "key": "beneficiary", "text": root.row.designationLabel || "", "mono": false },
                    { "key": "updated", "text": root.row.updatedText || "", "mono": true }
                ]
                Item {
                    width: root.unit * 2
                    height: cells.height
                    ZdsText {
                        objectName: "vault-table-" + modelData.key + "-" + root.row.assetIndex
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.rightMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        text: modelData.text
                        textStyle: Zds.theme.style(modelData.mono ? "monoSmall" : "body")
                        color: modelData.mono ? "#FF8A857C" : textStyle.color
                        wrapMode: Text.NoWrap
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        horizontalAlignment: Text.AlignLeft
                    }
                }
            }
            Item {
                width: root.unit
                height: cells.height
                ZdsStatusPill {
                    objectName: "vault-table-status-" + root.row.assetIndex
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    label: root.row.statusLabel || ""
                    tone: root.row.statusTone || 0
                    plain: root.row.statusPlain === true
                }
            }
        }
    }
    ZdsHairline {
        visible: !root.last
        y: root.height - 1
        width: root.width
    }
}
