// A soft shadow under a rounded box, drawn as layered translucent outlines
// (the software renderer has no blur).
import QtQuick

Item {
    property color color: "#40000000"
    property real radius: 0
    property int elevation: 6
    anchors.fill: parent
    Repeater {
        model: 4
        Rectangle {
            required property int index
            readonly property real grow: (index + 1) * parent.elevation / 4
            x: -grow / 2
            y: -grow / 2 + parent.elevation / 3
            width: parent.width + grow
            height: parent.height + grow
            radius: parent.radius + grow / 2
            color: Qt.rgba(parent.color.r, parent.color.g, parent.color.b, parent.color.a / 4 * (1 - index / 4))
        }
    }
}
