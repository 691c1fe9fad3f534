// The glyph-only button: a circle of the theme's icon-button side, its ink and
// focus ring circular, grown to the minimum target when smaller, with a
// tooltip that carries no accessibility node of its own.
import QtQuick
import QtQuick.Controls
import Zelvane

Item {
    id: root
    property string glyph
    property string tooltip
    signal activated()

    readonly property var buttonLayout: ZdsComponents.iconButton(Zds.theme, Zds.hero)
    implicitWidth: hit.implicitWidth
    implicitHeight: hit.implicitHeight
    Accessible.role: Accessible.Button
    Accessible.name: tooltip
    Accessible.onPressAction: activated()

    ZdsHitArea {
        id: hit
        objectName: "hitArea"
        minWidth: root.buttonLayout.hitMinSide
        minHeight: root.buttonLayout.hitMinSide
        tappable: true
        onTapped: root.activated()
        ZdsPressable {
            objectName: "pressable"
            width: root.buttonLayout.side
            height: root.buttonLayout.side
            pressedScale: 0.94
            scales: true
            ZdsTapTarget {
                id: tap
                objectName: "tapTarget"
                anchors.fill: parent
                tappable: true
                circle: true
                radius: 12
                focusRingOffset: 2
                onTapped: root.activated()
                ZdsIcon {
                    objectName: "icon"
                    anchors.centerIn: parent
                    glyph: root.glyph
                    size: root.buttonLayout.glyphSize
                    color: root.buttonLayout.color
                }
            }
        }
    }
    ToolTip.visible: tap.hovered && root.tooltip !== ""
    ToolTip.text: root.tooltip
}
