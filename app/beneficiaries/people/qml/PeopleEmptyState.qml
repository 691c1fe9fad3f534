// No beneficiaries: on a surface, the user-plus glyph tile, the title and the body.
import QtQuick
import Zelvane

ZdsSurface {
    id: root

    property var copy: ({})

    objectName: "people-empty-state"
    elevation: 1
    implicitHeight: column.implicitHeight + insetTop + insetBottom
    insetTop: 28
    insetBottom: 28

    Column {
        id: column
        width: parent.width
        spacing: 12
        ZdsGlyphTile {
            anchors.horizontalCenter: parent.horizontalCenter
            glyph: "userPlus"
            size: 48
        }
        ZdsText {
            objectName: "people-empty-title"
            width: parent.width
            text: root.copy.emptyTitle || ""
            textStyle: Zds.theme.style("title")
            horizontalAlignment: Text.AlignHCenter
        }
        ZdsText {
            width: parent.width
            text: root.copy.emptyBody || ""
            textStyle: Zds.theme.style("secondary")
            horizontalAlignment: Text.AlignHCenter
        }
    }
}
