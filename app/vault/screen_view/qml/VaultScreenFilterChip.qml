// A filter chip: a stadium, dark with a white label when selected, else the
// light neutral fill with the ink label; one line, as wide as the label, cut
// with an ellipsis only when wider than `maxWidth` (the chips' row); an
// accessibility button with its label and selected state.
import QtQuick
import Zelvane

Item {
    id: root

    property string label
    property bool selected: false
    property double maxWidth: Infinity
    signal tapped()

    implicitWidth: Math.min(Math.ceil(labelText.implicitWidth) + 28, maxWidth)
    implicitHeight: 36
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.checkable: true
    Accessible.checked: selected
    Accessible.onPressAction: tapped()

    ZdsTapTarget {
        anchors.fill: parent
        tappable: true
        radius: height / 2
        circle: false
        focusRingOffset: 2
        onTapped: root.tapped()
        Rectangle {
            objectName: "chipFace"
            anchors.fill: parent
            radius: height / 2
            color: root.selected ? "#FF17120B" : "#FFEAE7E1"
        }
        Text {
            id: labelText
            objectName: "chipLabel"
            anchors.centerIn: parent
            width: Math.min(implicitWidth, root.width - 28)
            text: root.label
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font: Zds.theme.style("label").font
            color: root.selected ? "white" : "#FF0E0D0B"
        }
    }
}
