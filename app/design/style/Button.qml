// The filled button (default), the tonal button (`variant: "tonal"`, the
// theme's outlined button) and the text button (`flat` or `variant: "text"`),
// each a stadium at least the density's button height, padded to the minimum
// target.
import QtQuick
import QtQuick.Controls.impl
import QtQuick.Templates as T
import Zelvane

T.Button {
    id: control

    property string variant: flat ? "text" : "filled"
    readonly property var zdsTheme: ZdsStyle.theme
    readonly property string zdsKey: variant === "text" ? "textButton" : variant === "tonal" ? "outlinedButton" : "filledButton"
    readonly property var zdsSettings: zdsTheme.components[zdsKey]
    readonly property int zdsStates: (enabled ? 0 : ZdsControlState.Disabled) | (hovered ? ZdsControlState.Hovered : 0)
                                     | (visualFocus ? ZdsControlState.Focused : 0) | (down ? ZdsControlState.Pressed : 0)
    readonly property real zdsTarget: zdsTheme.data.metrics.minTarget

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: zdsSettings.minimumHeight + topInset + bottomInset

    topInset: Math.max(0, (zdsTarget - zdsSettings.minimumHeight) / 2)
    bottomInset: topInset
    topPadding: topInset + zdsSettings.paddingVertical
    bottomPadding: bottomInset + zdsSettings.paddingVertical
    leftPadding: zdsSettings.paddingHorizontal
    rightPadding: zdsSettings.paddingHorizontal
    spacing: 8
    font: zdsTheme.data.style(zdsSettings.textStyle).font

    icon.width: 18
    icon.height: 18
    icon.color: zdsTheme.stateColor(zdsKey + ".foreground", zdsStates)

    contentItem: IconLabel {
        spacing: control.spacing
        mirrored: control.mirrored
        display: control.display
        icon: control.icon
        text: control.text
        font: control.font
        color: control.zdsTheme.stateColor(control.zdsKey + ".foreground", control.zdsStates)
    }

    background: Rectangle {
        objectName: "buttonBox"
        implicitWidth: control.zdsSettings.minimumWidth
        implicitHeight: control.zdsSettings.minimumHeight
        radius: height / 2
        color: control.zdsTheme.stateColor(control.zdsKey + ".background", control.zdsStates)
        Rectangle {
            objectName: "overlay"
            anchors.fill: parent
            radius: parent.radius
            color: control.zdsTheme.stateColor(control.zdsKey + ".overlay", control.zdsStates)
        }
        Ripple {
            anchors.fill: parent
            pressable: control
            cornerRadius: parent.radius
            color: control.zdsTheme.stateColor(control.zdsKey + ".overlay", ZdsControlState.Pressed)
        }
        FocusRing {
            visible: control.visualFocus
            boxRadius: parent.radius
        }
    }
}
