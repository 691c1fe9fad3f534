// The switch: a 52 × 32 track (dark when on, the handle colour when off, with
// its outline) and a white thumb.
import QtQuick
import QtQuick.Templates as T
import Zelvane

T.Switch {
    id: control

    readonly property var zdsTheme: ZdsStyle.theme
    readonly property int zdsStates: (enabled ? 0 : ZdsControlState.Disabled) | (checked ? ZdsControlState.Selected : 0)
                                     | (hovered ? ZdsControlState.Hovered : 0) | (visualFocus ? ZdsControlState.Focused : 0)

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
        objectName: "track"
        implicitWidth: 52
        implicitHeight: 32
        x: control.text ? (control.mirrored ? control.width - width - control.rightPadding : control.leftPadding)
                        : control.leftPadding + (control.availableWidth - width) / 2
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: height / 2
        color: control.zdsTheme.stateColor("switch.track", control.zdsStates)
        border.width: 2
        border.color: control.zdsTheme.stateColor("switch.trackOutline", control.zdsStates)

        Rectangle {
            objectName: "thumb"
            readonly property real side: control.checked || control.down ? 24 : 16
            width: side
            height: side
            radius: side / 2
            x: control.checked ? parent.width - width - (parent.height - side) / 2 : (parent.height - side) / 2
            y: (parent.height - height) / 2
            color: control.zdsTheme.stateColor("switch.thumb", control.zdsStates)
            Behavior on x {
                NumberAnimation { duration: control.Zds.duration(200); easing.type: Easing.OutCubic }
            }
        }
        FocusRing {
            visible: control.visualFocus
            boxRadius: parent.radius
        }
    }

    contentItem: Text {
        leftPadding: control.indicator && !control.mirrored ? control.indicator.width + control.spacing : 0
        rightPadding: control.indicator && control.mirrored ? control.indicator.width + control.spacing : 0
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: "#FF0E0D0B"
        verticalAlignment: Text.AlignVCenter
    }
}
