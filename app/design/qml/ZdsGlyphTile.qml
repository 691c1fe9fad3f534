// A glyph on a tinted rounded square; with size 0 (the pointer metrics'
// default) only the bare 20 px glyph.
import QtQuick
import Zelvane

Item {
    id: root
    property string glyph
    property double size: -1
    property color color: "transparent"
    readonly property double side: size >= 0 ? size : Zds.theme.metrics.leadingTile
    readonly property color glyphColor: root.color.a > 0 ? root.color : (Zds.hero ? "white" : "#FF0E0D0B")
    implicitWidth: side > 0 ? side : 20
    implicitHeight: side > 0 ? side : 20
    width: implicitWidth
    height: implicitHeight

    Rectangle {
        visible: root.side > 0
        anchors.fill: parent
        radius: 10
        color: Zds.hero ? Qt.rgba(1, 1, 1, 0.1) : "#FFEAE7E1"
    }
    ZdsIcon {
        anchors.centerIn: parent
        glyph: root.glyph
        size: 20
        color: root.glyphColor
    }
}
