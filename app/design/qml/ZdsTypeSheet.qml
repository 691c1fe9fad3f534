// A type sheet: every style of the design system, on both ramps, in the
// writing scripts given by `samples` (one sample text per ZdsScript index).
import QtQuick
import Zelvane

Rectangle {
    id: root
    property var samples: []
    property int columnWidth: 420
    color: ZdsDesign.theme(0, 0, 0).colors.canvas
    width: sheet.implicitWidth + 48
    height: sheet.implicitHeight + 48

    Row {
        id: sheet
        x: 24
        y: 24
        spacing: 24
        Repeater {
            model: 8
            Column {
                id: column
                required property int index
                readonly property int ramp: index < 4 ? 0 : 1
                readonly property int script: index % 4
                readonly property var theme: ZdsDesign.theme(ramp, ramp, script)
                width: root.columnWidth
                spacing: 6
                Text {
                    text: (column.ramp === 0 ? "touch" : "pointer") + " · " + ["latin", "cyrillic", "arabic", "cjk"][column.script]
                    font: column.theme.text.eyebrow.font
                    color: column.theme.text.eyebrow.color
                    textFormat: Text.PlainText
                }
                Repeater {
                    model: ZdsDesign.styleNames()
                    Rectangle {
                        id: row
                        required property string modelData
                        readonly property var style: column.theme.style(modelData)
                        width: column.width
                        height: sample.height
                        color: row.style.color.hslLightness > 0.8 ? ZdsDesign.theme(0, 0, 0).colors.dark : "transparent"
                        Text {
                            id: sample
                            objectName: "sample-" + column.index + "-" + row.modelData
                            width: parent.width
                            text: row.modelData + "  " + (root.samples[column.script] || "")
                            font: row.style.font
                            color: row.style.color
                            lineHeightMode: Text.FixedHeight
                            lineHeight: row.style.lineHeight
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            textFormat: Text.PlainText
                            horizontalAlignment: column.script === 2 ? Text.AlignRight : Text.AlignLeft
                        }
                    }
                }
            }
        }
    }
}
