// Rows separated by hairlines (each row after the first draws the divider
// above itself with the insets the list publishes). On the pointer ramp the
// list overhangs its slot by the bleed on each side and publishes the bleed,
// so its rows move their content back in by it.
import QtQuick
import Zelvane

Item {
    id: root
    property bool insetDividers: false
    default property alias rows: column.data
    readonly property var geometry: ZdsComponents.list(Zds.theme, insetDividers)
    implicitHeight: column.implicitHeight

    Column {
        id: column
        objectName: "listColumn"
        readonly property var listGeometry: root.geometry
        x: -root.geometry.bleed
        width: root.width + 2 * root.geometry.bleed
    }
}
