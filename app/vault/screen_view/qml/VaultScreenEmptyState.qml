// The empty vault: on a surface, centred, the safe glyph on a 48 px tile,
// the title, the body and the filled "Add your first item" button.
import QtQuick
import Zelvane

ZdsSurface {
    id: root

    property var copy: ({})
    signal addRequested()

    objectName: "vault-empty-state"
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
            glyph: "safe"
            size: 48
        }
        ZdsText {
            objectName: "vault-empty-title"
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
        VaultScreenActionButton {
            objectName: "vault-empty-add"
            anchors.horizontalCenter: parent.horizontalCenter
            maxWidth: parent.width
            label: root.copy.emptyAction || ""
            glyph: "plus"
            glyphSize: 18
            look: "filled"
            onActivated: root.addRequested()
        }
    }
}
