// The floating action button: white on the dark colour, a stadium with no
// elevation in any state; with a text it is the extended form.
import QtQuick
import QtQuick.Controls.impl
import QtQuick.Templates as T
import Zelvane

T.RoundButton {
    id: control

    readonly property var zdsTheme: ZdsStyle.theme
    readonly property var zdsSettings: zdsTheme.components.floatingActionButton
    readonly property int zdsStates: (enabled ? 0 : ZdsControlState.Disabled) | (hovered ? ZdsControlState.Hovered : 0)
                                     | (visualFocus ? ZdsControlState.Focused : 0) | (down ? ZdsControlState.Pressed : 0)

    implicitWidth: Math.max(56, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: 56
    padding: 16
    spacing: 8
    font: zdsTheme.data.style(zdsSettings.extendedTextStyle).font
    icon.width: 24
    icon.height: 24
    icon.color: zdsSettings.foreground

    contentItem: IconLabel {
        spacing: control.spacing
        mirrored: control.mirrored
        display: control.display
        icon: control.icon
        text: control.text
        font: control.font
        color: control.zdsSettings.foreground
    }

    background: Rectangle {
        implicitWidth: 56
        implicitHeight: 56
        radius: height / 2
        color: control.zdsSettings.background
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: control.zdsTheme.stateColor("floatingActionButton.overlay", control.zdsStates)
        }
        Ripple {
            anchors.fill: parent
            pressable: control
            cornerRadius: parent.radius
            color: control.zdsTheme.stateColor("floatingActionButton.overlay", ZdsControlState.Pressed)
        }
        FocusRing {
            visible: control.visualFocus
            boxRadius: parent.radius
        }
    }
}
