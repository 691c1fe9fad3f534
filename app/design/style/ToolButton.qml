// The icon button: ink glyph, at least the density's minimum target square.
import QtQuick
import QtQuick.Controls.impl
import QtQuick.Templates as T
import Zelvane

T.ToolButton {
    id: control

    readonly property var zdsTheme: ZdsStyle.theme
    readonly property var zdsSettings: zdsTheme.components.iconButton
    readonly property int zdsStates: (enabled ? 0 : ZdsControlState.Disabled) | (hovered ? ZdsControlState.Hovered : 0)
                                     | (visualFocus ? ZdsControlState.Focused : 0) | (down ? ZdsControlState.Pressed : 0)

    implicitWidth: Math.max(zdsSettings.minimumWidth, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(zdsSettings.minimumHeight, implicitContentHeight + topPadding + bottomPadding)
    padding: 8
    font: zdsTheme.data.style("button").font
    icon.width: zdsSettings.iconSize
    icon.height: zdsSettings.iconSize
    icon.color: zdsTheme.stateColor("iconButton.foreground", zdsStates)

    contentItem: IconLabel {
        spacing: control.spacing
        mirrored: control.mirrored
        display: control.display
        icon: control.icon
        text: control.text
        font: control.font
        color: control.icon.color
    }

    background: Rectangle {
        implicitWidth: control.zdsSettings.minimumWidth
        implicitHeight: control.zdsSettings.minimumHeight
        radius: width / 2
        color: control.zdsTheme.stateColor("iconButton.overlay", control.zdsStates)
        Ripple {
            anchors.fill: parent
            pressable: control
            cornerRadius: parent.radius
            color: control.zdsTheme.stateColor("iconButton.overlay", ZdsControlState.Pressed)
        }
        FocusRing {
            visible: control.visualFocus
            boxRadius: parent.radius
        }
    }
}
