// A button of the people screens: a glyph, 8 px and the label on one line
// (cut with an ellipsis), at least 44 px high; filled, outlined, or a text
// button (no face, the label in ink).
import QtQuick
import Zelvane

Item {
    id: root

    property string label
    property string glyph
    property string look: "outlined"     // "filled" | "outlined" | "text"
    property double maxWidth: -1
    signal activated()

    readonly property bool filled: look === "filled"
    readonly property double inset: look === "text" ? 8 : 16
    readonly property color foreground: filled ? "white" : "#FF0E0D0B"
    readonly property double naturalWidth: labelText.implicitWidth + (glyph !== "" ? 17 + 8 : 0) + 2 * inset

    implicitWidth: maxWidth > 0 ? Math.min(maxWidth, naturalWidth) : naturalWidth
    implicitHeight: Math.max(look === "text" ? 36 : 44, labelText.implicitHeight + 16)
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: activated()

    ZdsTapTarget {
        objectName: "tapTarget"
        anchors.fill: parent
        tappable: true
        radius: height / 2
        circle: false
        focusRingOffset: 2
        onTapped: root.activated()

        Rectangle {
            objectName: "buttonFace"
            anchors.fill: parent
            radius: height / 2
            color: root.filled ? "#FF17120B" : "transparent"
            border.width: root.look === "outlined" ? 1 : 0
            border.color: "#FFD6D1C7"
        }
        Row {
            anchors.centerIn: parent
            spacing: 8
            ZdsIcon {
                visible: root.glyph !== ""
                glyph: root.glyph
                size: 17
                color: root.foreground
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                id: labelText
                objectName: "label"
                width: Math.min(implicitWidth, root.width - 2 * root.inset - (root.glyph !== "" ? 25 : 0))
                text: root.label
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font: Zds.theme.style("button").font
                color: root.foreground
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
}
