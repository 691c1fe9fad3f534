// The radio: a 20 px ring, dark with a dark dot when selected, muted otherwise.
import QtQuick
import QtQuick.Templates as T
import Zelvane

T.RadioButton {
    id: control

    readonly property var zdsTheme: ZdsStyle.theme
    readonly property int zdsStates: (enabled ? 0 : ZdsControlState.Disabled) | (checked ? ZdsControlState.Selected : 0)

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
        objectName: "ring"
        implicitWidth: 20
        implicitHeight: 20
        x: control.text ? (control.mirrored ? control.width - width - control.rightPadding : control.leftPadding + 10)
                        : control.leftPadding + (control.availableWidth - width) / 2
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: width / 2
        color: "transparent"
        border.width: 2
        border.color: control.zdsTheme.stateColor("radio.fill", control.zdsStates)
        Rectangle {
            anchors.centerIn: parent
            width: 10
            height: 10
            radius: 5
            visible: control.checked
            color: control.zdsTheme.stateColor("radio.fill", control.zdsStates)
        }
        FocusRing {
            visible: control.visualFocus
            offset: 8
            boxRadius: parent.radius
        }
    }

    contentItem: Text {
        leftPadding: control.indicator && !control.mirrored ? control.indicator.width + 10 + control.spacing : 0
        rightPadding: control.indicator && control.mirrored ? control.indicator.width + control.spacing : 0
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: "#FF0E0D0B"
        verticalAlignment: Text.AlignVCenter
    }
}
