// One entry of the asset form's pickers: a tile with rounded corners (12)
// in the theme's strongest surface-container colour, an optional glyph at
// the start, the title with its description below, and a small forward
// arrow (16) at the end. A tap signals `activated`; the tile keeps no
// selected state.
import QtQuick
import ZdsStyle
import Zelvane

Rectangle {
    id: tile

    property string title
    property string description
    property string glyph
    property bool rightToLeft: Zds.rightToLeft
    signal activated()

    readonly property var scheme: ZdsStyle.theme.colorScheme

    width: parent ? parent.width : 320
    implicitHeight: Math.max(56, texts.implicitHeight + 24)
    radius: 12
    color: scheme.surfaceContainerHighest !== undefined ? scheme.surfaceContainerHighest : scheme.surface
    LayoutMirroring.enabled: rightToLeft
    LayoutMirroring.childrenInherit: true
    Accessible.role: Accessible.Button
    Accessible.name: description !== "" ? title + ", " + description : title
    Accessible.onPressAction: tile.activated()

    ZdsTapTarget {
        objectName: "tileTapTarget"
        anchors.fill: parent
        tappable: true
        radius: tile.radius
        circle: false
        focusRingOffset: -2
        onTapped: tile.activated()
    }

    ZdsIcon {
        id: leadingIcon
        objectName: "tileGlyph"
        visible: tile.glyph !== ""
        glyph: tile.glyph
        size: 24
        color: "#FF0E0D0B"
        rightToLeft: tile.rightToLeft
        anchors.left: parent.left
        anchors.leftMargin: 16
        anchors.verticalCenter: parent.verticalCenter
    }

    Column {
        id: texts
        anchors.left: leadingIcon.visible ? leadingIcon.right : parent.left
        anchors.leftMargin: 16
        anchors.right: arrow.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        ZdsText {
            objectName: "tileTitle"
            width: parent.width
            text: tile.title
            textStyle: Zds.theme.style("bodyStrong")
            horizontalAlignment: Text.AlignLeft
        }
        ZdsText {
            objectName: "tileDescription"
            visible: text !== ""
            width: parent.width
            text: tile.description
            textStyle: Zds.theme.style("secondary")
            horizontalAlignment: Text.AlignLeft
        }
    }

    ZdsIcon {
        id: arrow
        objectName: "tileArrow"
        glyph: "chevronRight"
        size: 16
        color: "#FF5C5850"
        rightToLeft: tile.rightToLeft
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
    }
}
