// The chip (a control the toolkit lacks): a checkable stadium on the fill
// colour, dark with a white check mark and white label when selected.
import QtQuick
import QtQuick.Templates as T
import Zelvane

T.AbstractButton {
    id: control

    readonly property var zdsTheme: ZdsStyle.theme
    readonly property var zdsSettings: zdsTheme.components.chip
    readonly property int zdsStates: (enabled ? 0 : ZdsControlState.Disabled) | (checked ? ZdsControlState.Selected : 0)
                                     | (hovered ? ZdsControlState.Hovered : 0) | (visualFocus ? ZdsControlState.Focused : 0)
                                     | (down ? ZdsControlState.Pressed : 0)

    checkable: true
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: Math.max(zdsTheme.data.metrics.minTarget, 32)
    topInset: (implicitHeight - 32) / 2
    bottomInset: topInset
    leftPadding: zdsSettings.paddingHorizontal + 8
    rightPadding: zdsSettings.paddingHorizontal + 8
    spacing: 6
    font: zdsTheme.data.style(checked ? zdsSettings.secondaryLabelStyle : zdsSettings.labelStyle).font
    Accessible.role: Accessible.CheckBox
    Accessible.checkable: true
    Accessible.checked: checked

    contentItem: Row {
        spacing: control.spacing
        ZdsIcon {
            objectName: "checkmark"
            anchors.verticalCenter: parent.verticalCenter
            visible: control.checked
            glyph: "check"
            size: 18
            color: control.zdsSettings.checkmarkColor
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: control.text
            textFormat: Text.PlainText
            font: control.font
            color: control.checked ? control.zdsSettings.secondaryLabelColor
                                   : control.zdsTheme.stateColor("chip.foreground", control.zdsStates)
        }
    }

    background: Rectangle {
        objectName: "chipBox"
        implicitHeight: 32
        radius: height / 2
        color: control.zdsTheme.stateColor("chip.background", control.zdsStates)
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: control.zdsTheme.stateColor(control.checked ? "chip.overlay.selected" : "chip.overlay",
                                               control.zdsStates & ~ZdsControlState.Selected)
        }
        Ripple {
            anchors.fill: parent
            pressable: control
            cornerRadius: parent.radius
            color: control.zdsTheme.stateColor(control.checked ? "chip.overlay.selected" : "chip.overlay",
                                               ZdsControlState.Pressed)
        }
        FocusRing {
            visible: control.visualFocus
            boxRadius: parent.radius
        }
    }
}
