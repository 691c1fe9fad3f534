// The 2 px keyboard focus ring drawn around a control's box: its centre line
// sits `offset` + 1 outside the box.
import QtQuick
import Zelvane

Rectangle {
    property real offset: 2
    property real boxRadius: 0
    objectName: "focusRing"
    anchors.fill: parent
    anchors.margins: -(offset + 2)
    radius: boxRadius > 0 ? boxRadius + offset + 2 : 0
    color: "transparent"
    border.width: 2
    border.color: Zds.hero ? "#FFE8CC86" : "#FF0E0D0B"
}
