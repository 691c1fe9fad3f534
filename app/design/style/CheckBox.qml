// The checkbox: an 18 px box of radius 4 with a 1.5 px muted side, filled
// dark with a white check when checked.
import QtQuick
import QtQuick.Templates as T
import Zelvane

T.CheckBox {
    id: control

    readonly property var zdsTheme: ZdsStyle.theme
    readonly property var zdsSettings: zdsTheme.components.checkbox
    readonly property bool zdsOn: checkState !== Qt.Unchecked
    readonly property int zdsStates: (enabled ? 0 : ZdsControlState.Disabled) | (zdsOn ? ZdsControlState.Selected : 0)

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding,
                            implicitIndicatorWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(zdsTheme.data.metrics.minTarget, implicitContentHeight + topPadding + bottomPadding,
                             implicitIndicatorHeight + topPadding + bottomPadding)
    padding: 4
    spacing: 12
    font: zdsTheme.data.style("body").font
    opacity: enabled ? 1 : 0.38

    indicator: Rectangle {
        objectName: "box"
        implicitWidth: 18
        implicitHeight: 18
        x: control.text ? (control.mirrored ? control.width - width - control.rightPadding : control.leftPadding + 11)
                        : control.leftPadding + (control.availableWidth - width) / 2
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: control.zdsSettings.radius
        color: control.zdsTheme.stateColor("checkbox.fill", control.zdsStates)
        border.width: control.zdsOn ? 0 : control.zdsSettings.borderWidth
        border.color: control.zdsSettings.borderColor

        // The state layer's ripple: a 40 px circle round the box, in ink at
        // the pressed overlay alpha.
        Ripple {
            anchors.centerIn: parent
            width: 40
            height: 40
            z: -1
            pressable: control
            centered: true
            cornerRadius: 20
            color: "#1A0E0D0B"
        }
        ZdsIcon {
            anchors.centerIn: parent
            visible: control.checkState === Qt.Checked
            glyph: "check"
            size: 16
            color: control.zdsTheme.stateColor("checkbox.check", control.zdsStates)
        }
        Rectangle {
            anchors.centerIn: parent
            visible: control.checkState === Qt.PartiallyChecked
            width: 10
            height: 2
            color: control.zdsTheme.stateColor("checkbox.check", control.zdsStates)
        }
        FocusRing {
            visible: control.visualFocus
            offset: 9
            boxRadius: parent.radius
        }
    }

    contentItem: Text {
        leftPadding: control.indicator && !control.mirrored ? control.indicator.width + 11 + control.spacing : 0
        rightPadding: control.indicator && control.mirrored ? control.indicator.width + control.spacing : 0
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: "#FF0E0D0B"
        verticalAlignment: Text.AlignVCenter
    }
}
