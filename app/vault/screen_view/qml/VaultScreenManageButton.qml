// The "More actions" button of a locked asset's row.
import QtQuick
import Zelvane

ZdsIconButton {
    property var copy: ({})
    glyph: "more"
    tooltip: copy.moreActions || ""
}
