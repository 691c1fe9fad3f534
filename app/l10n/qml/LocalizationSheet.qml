// The 11 offered languages, each with its autonym and one sample text, as the
// localization renders them. `rows` is a list of {tag, autonym, sample, family,
// rightToLeft}; a right-to-left language is laid out mirrored.
import QtQuick

Rectangle {
    id: root
    property var rows: []
    width: 960
    height: column.implicitHeight + 48
    color: "#FBF8F2"

    Column {
        id: column
        x: 24
        y: 24
        width: root.width - 48
        spacing: 10

        Repeater {
            model: root.rows
            delegate: Rectangle {
                id: row
                required property var modelData
                objectName: "row-" + modelData.tag
                width: column.width
                height: content.implicitHeight + 16
                radius: 8
                color: "#FFFFFF"
                border.color: "#E6DED0"
                LayoutMirroring.enabled: modelData.rightToLeft
                LayoutMirroring.childrenInherit: true

                Column {
                    id: content
                    x: 12
                    y: 8
                    width: row.width - 24
                    spacing: 4

                    Text {
                        objectName: "autonym-" + row.modelData.tag
                        width: content.width
                        text: row.modelData.autonym
                        textFormat: Text.PlainText
                        font.family: row.modelData.family
                        font.pixelSize: 20
                        font.weight: Font.DemiBold
                        color: "#1F1A14"
                        horizontalAlignment: Text.AlignLeft
                    }
                    Text {
                        objectName: "sample-" + row.modelData.tag
                        width: content.width
                        text: row.modelData.sample
                        textFormat: Text.PlainText
                        font.family: row.modelData.family
                        font.pixelSize: 16
                        color: "#4A4238"
                        wrapMode: Text.WordWrap
                        horizontalAlignment: Text.AlignLeft
                    }
                }
            }
        }
    }
}
