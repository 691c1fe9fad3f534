// One recent asset: the glyph tile (the lock for a locked asset); the title,
// the lock label or the detail line, the designation and, for a locked
// asset, the "More actions" button at the start edge; at the end the value
// and the status pill. A tap anywhere opens the asset.
import QtQuick
import Zelvane

Item {
    id: root

    property var row: ({})
    property var copy: ({})
    signal opened(int assetIndex)
    signal managed(int assetIndex)

    readonly property bool divided: !Positioner.isFirstItem
    // The list's overhang on the pointer ramp, taken back inside the row.
    readonly property double bleed: parent && parent.listGeometry !== undefined ? parent.listGeometry.bleed : 0

    objectName: "vault-recent-row-" + row.assetIndex
    width: parent ? parent.width : implicitWidth
    implicitHeight: Math.max(64, Math.max(texts.implicitHeight, trailing.implicitHeight) + 24) + (divided ? 1 : 0)
    Accessible.role: Accessible.Button
    Accessible.name: row.title || ""
    Accessible.onPressAction: opened(row.assetIndex)

    ZdsHairline {
        visible: root.divided
        width: root.width
    }
    ZdsTapTarget {
        y: root.divided ? 1 : 0
        width: root.width
        height: root.height - y
        tappable: true
        radius: 0
        circle: false
        focusRingOffset: -2
        onTapped: root.opened(root.row.assetIndex)

        ZdsGlyphTile {
            id: tile
            objectName: "vault-recent-glyph-" + root.row.assetIndex
            anchors.left: parent.left
            anchors.leftMargin: 16 + root.bleed
            y: 12
            glyph: root.row.glyph || ""
        }
        Column {
            id: texts
            anchors.left: tile.right
            anchors.leftMargin: 12
            anchors.right: trailing.left
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            ZdsText {
                width: parent.width
                text: root.row.title || ""
                textStyle: Zds.theme.style("bodyStrong")
                elide: Text.ElideRight
                maximumLineCount: 1
                horizontalAlignment: Text.AlignLeft
            }
            ZdsText {
                objectName: "vault-recent-detail-" + root.row.assetIndex
                width: parent.width
                text: root.row.locked ? root.row.lockLabel : root.row.detail
                textStyle: Zds.theme.style("secondary")
                horizontalAlignment: Text.AlignLeft
            }
            ZdsText {
                width: parent.width
                text: root.row.designationLabel || ""
                textStyle: Zds.theme.style("caption")
                horizontalAlignment: Text.AlignLeft
            }
            VaultScreenManageButton {
                objectName: "vault-recent-manage-" + root.row.assetIndex
                visible: root.row.locked === true
                anchors.left: parent.left
                copy: root.copy
                onActivated: root.managed(root.row.assetIndex)
            }
        }
        Column {
            id: trailing
            anchors.right: parent.right
            anchors.rightMargin: 16 + root.bleed
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6
            ZdsText {
                objectName: "vault-recent-value-" + root.row.assetIndex
                visible: (root.row.valueText || "") !== ""
                anchors.right: parent.right
                text: root.row.valueText || ""
                textStyle: Zds.theme.style("bodyStrong")
            }
            ZdsStatusPill {
                objectName: "vault-recent-status-" + root.row.assetIndex
                anchors.right: parent.right
                label: root.row.statusLabel || ""
                tone: root.row.statusTone || 0
                plain: root.row.statusPlain === true
            }
        }
    }
}
