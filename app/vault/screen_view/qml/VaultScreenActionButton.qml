// A button of the vault screen: an icon, 8 px and the label on one line (cut
// with an ellipsis), at least 44 px high with 16 px at each side; filled
// (the primary one), outlined, or tonal (a light fill). While the work it
// started runs (`busy`), a determinate bar along its bottom shows the share
// done (`progress`, 0 to 1).
import QtQuick
import QtQuick.Controls
import Zelvane

Item {
    id: root

    property string label
    property string glyph
    property double glyphSize: 17
    property string look: "outlined"     // "filled" | "outlined" | "tonal"
    property double maxWidth: -1
    property bool busy: false
    property double progress: 0
    signal activated()

    readonly property bool filled: look === "filled"
    readonly property color foreground: !enabled ? "#FF8A857C" : (filled ? "white" : "#FF0E0D0B")
    readonly property double naturalWidth: labelText.implicitWidth + (glyph !== "" ? glyphSize + 8 : 0) + 32

    implicitWidth: maxWidth > 0 ? Math.min(maxWidth, naturalWidth) : naturalWidth
    implicitHeight: Math.max(44, labelText.implicitHeight + 16)
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: if (enabled) activated()

    ZdsTapTarget {
        id: tap
        objectName: "tapTarget"
        anchors.fill: parent
        tappable: root.enabled
        radius: height / 2
        circle: false
        focusRingOffset: 2
        onTapped: root.activated()

        Rectangle {
            objectName: "buttonFace"
            anchors.fill: parent
            radius: height / 2
            color: root.filled ? (root.enabled ? "#FF17120B" : "#FFEAE7E1")
                               : (root.look === "tonal" ? "#FFEAE7E1" : "transparent")
            border.width: root.look === "outlined" ? 1 : 0
            border.color: "#FFD6D1C7"
        }
        Row {
            id: content
            anchors.centerIn: parent
            spacing: 8
            ZdsIcon {
                visible: root.glyph !== ""
                glyph: root.glyph
                size: root.glyphSize
                color: root.foreground
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                id: labelText
                objectName: "label"
                width: Math.min(implicitWidth, root.width - 32 - (root.glyph !== "" ? root.glyphSize + 8 : 0))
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

    ProgressBar {
        objectName: "progress"
        visible: root.busy
        indeterminate: false
        from: 0
        to: 1
        value: root.progress
        x: 16
        width: Math.max(0, root.width - 32)
        y: root.height - height - 6
        Accessible.role: Accessible.ProgressBar
        Accessible.name: root.label
    }
}
