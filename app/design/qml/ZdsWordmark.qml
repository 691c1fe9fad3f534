// The mark, "Zelvane" and the tag "AI", the text scale clamped to 1.15; one
// accessibility node labelled "Zelvane AI".
import QtQuick
import Zelvane

Row {
    id: root
    property double markSize: 20
    readonly property double scale: ZdsComponents.wordmarkScale(Zds.textScale)
    readonly property var nameStyle: Zds.theme.style("wordmark")
    readonly property var tagStyle: Zds.theme.style("wordmarkTag")
    spacing: 0
    Accessible.role: Accessible.Graphic
    Accessible.name: "Zelvane AI"

    ZdsBrandMark {
        size: root.markSize
        color: "#FF0E0D0B"
        decorative: true
        anchors.verticalCenter: parent.verticalCenter
    }
    Item { width: 8; height: 1 }
    Text {
        objectName: "wordmarkName"
        text: "Zelvane"
        font: ZdsComponents.resized(root.nameStyle.font, root.nameStyle.font.pixelSize * root.scale)
        color: root.nameStyle.color
        lineHeightMode: Text.FixedHeight
        lineHeight: root.nameStyle.lineHeight * root.scale
        wrapMode: Text.NoWrap
        textFormat: Text.PlainText
        anchors.verticalCenter: parent.verticalCenter
        Accessible.ignored: true
    }
    Item { width: 4; height: 1 }
    Text {
        text: "AI"
        font: ZdsComponents.resized(root.tagStyle.font, root.tagStyle.font.pixelSize * root.scale)
        color: root.tagStyle.color
        textFormat: Text.PlainText
        anchors.verticalCenter: parent.verticalCenter
        anchors.verticalCenterOffset: 2
        Accessible.ignored: true
    }
}
