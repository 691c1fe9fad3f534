// One row of a profile group: the glyph on a tile, the title, the subtitle
// (at most two lines) and an optional trailing view. The row is pressable,
// with its press feedback, exactly when `pressable` is set; a press then
// emits `pressed`.
import QtQuick
import Zelvane

ZdsListRow {
    id: root

    property string glyph
    property bool pressable: false

    signal pressed()

    width: parent ? parent.width : 360
    subtitleMaxLines: 2
    tappable: root.pressable
    leading: Component {
        ZdsGlyphTile {
            glyph: root.glyph
        }
    }
    onActivated: {
        if (root.pressable)
            root.pressed();
    }
}
