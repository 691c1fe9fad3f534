// A filter chip: a stadium, dark with a white label when selected, else the
// light neutral fill with the ink label; one line cut with an ellipsis; an
// accessibility button with its label and selected state.
import QtQuick
import Zelvane

Item {
    id: root

    property string label
    property bool selected: false
    signal tapped()

    implicitWidth: Math.min(labelText.implicitWidth, 220) + 28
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
