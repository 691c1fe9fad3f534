// One category of the compact list: the glyph tile, the full label with the
// description below and the count at the end; the selected row has a light
// ink tint and a check before its count. An accessibility button with its
// selected state.
import QtQuick
import Zelvane

Item {
    id: root

    property var row: ({})
    signal tapped(int category)

    readonly property bool selected: row.selected === true
    // The hairline above every row but the first of the list.
    readonly property bool divided: !Positioner.isFirstItem
    // The list's overhang on the pointer ramp, taken back inside the row.
    readonly property double bleed: parent && parent.listGeometry !== undefined ? parent.listGeometry.bleed : 0

    objectName: "vault-category-row-" + row.category
    width: parent ? parent.width : implicitWidth
    implicitHeight: Math.max(60, texts.implicitHeight + 20) + (divided ? 1 : 0)
    Accessible.role: Accessible.Button
    Accessible.name: (row.fullLabel || "") + ", " + row.count
    Accessible.checkable: true
    Accessible.checked: selected
    Accessible.onPressAction: tapped(row.category)

    ZdsHairline {
        visible: root.divided
        width: root.width
    }
    ZdsTapTarget {
        objectName: "vault-category-tap-" + root.row.category
        y: root.divided ? 1 : 0
        width: root.width
        height: root.height - y
        tappable: true
        radius: 0
        circle: false
        focusRingOffset: -2
        onTapped: root.tapped(root.row.category)

        Rectangle {
            objectName: "vault-category-tint-" + root.row.category
            anchors.fill: parent
            color: root.selected ? Qt.rgba(14 / 255, 13 / 255, 11 / 255, 0.06) : "transparent"
            Behavior on color { ColorAnimation { duration: Zds.duration(200) } }
        }
        ZdsGlyphTile {
            id: tile
            anchors.left: parent.left
            anchors.leftMargin: 16 + root.bleed
            anchors.verticalCenter: parent.verticalCenter
            glyph: root.row.glyph || ""
        }
        Column {
            id: texts
            anchors.left: tile.right
            anchors.leftMargin: 12
            anchors.right: end.left
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            ZdsText {
                width: parent.width
                text: root.row.fullLabel || ""
                textStyle: Zds.theme.style("bodyStrong")
                horizontalAlignment: Text.AlignLeft
            }
            ZdsText {
                width: parent.width
                text: root.row.description || ""
                textStyle: Zds.theme.style("secondary")
                horizontalAlignment: Text.AlignLeft
            }
        }
        Row {
            id: end
            anchors.right: parent.right
            anchors.rightMargin: 16 + root.bleed
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6
            ZdsIcon {
                objectName: "vault-category-check-" + root.row.category
                visible: root.selected
                glyph: "check"
                size: 16
                color: "#FF0E0D0B"
                anchors.verticalCenter: parent.verticalCenter
            }
            ZdsText {
                objectName: "vault-category-count-" + root.row.category
                text: String(root.row.count)
                textStyle: Zds.theme.style("bodyStrong")
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
}
