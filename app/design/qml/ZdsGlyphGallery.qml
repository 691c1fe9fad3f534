// Every glyph of the set at 18 and 24 px, and the mirroring glyphs in a
// right-to-left row beside their left-to-right forms.
import QtQuick
import Zelvane

Rectangle {
    id: root
    property var names: []
    property var mirroredNames: []
    readonly property int cell: 64
    color: "#FFF5F4F0"
    width: 24 + 10 * cell
    height: grid.y + grid.height + 24 + 2 * (24 + 40)

    Grid {
        id: grid
        x: 24
        y: 24
        columns: 10
        Repeater {
            model: root.names
            Item {
                id: cellItem
                required property string modelData
                width: root.cell
                height: 72
                Row {
                    spacing: 8
                    ZdsIcon {
                        objectName: "glyph-18-" + cellItem.modelData
                        glyph: cellItem.modelData
                        size: 18
                        color: "#FF0E0D0B"
                        y: 3
                    }
                    ZdsIcon {
                        objectName: "glyph-24-" + cellItem.modelData
                        glyph: cellItem.modelData
                        size: 24
                        color: "#FF0E0D0B"
                    }
                }
                Text {
                    y: 30
                    width: root.cell - 4
                    text: cellItem.modelData
                    font.pixelSize: 9
                    elide: Text.ElideRight
                    color: "#FF65615A"
                }
            }
        }
    }

    Repeater {
        model: 2
        Row {
            id: mirrorRow
            required property int index
            readonly property bool rtl: index === 1
            x: 24
            y: grid.y + grid.height + 24 + index * 64
            spacing: 16
            layoutDirection: rtl ? Qt.RightToLeft : Qt.LeftToRight
            Text {
                text: mirrorRow.rtl ? "right to left" : "left to right"
                font.pixelSize: 11
                color: "#FF65615A"
                width: 90
            }
            Repeater {
                model: root.mirroredNames
                ZdsIcon {
                    required property string modelData
                    objectName: (mirrorRow.rtl ? "rtl-" : "ltr-") + modelData
                    glyph: modelData
                    size: 24
                    rightToLeft: mirrorRow.rtl
                    color: "#FF0E0D0B"
                }
            }
        }
    }
}
