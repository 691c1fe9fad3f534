// One menu entry in the body style, with the ink overlays.
import QtQuick
import QtQuick.Controls.impl
import QtQuick.Templates as T
import Zelvane

T.MenuItem {
    id: control

    readonly property var zdsTheme: ZdsStyle.theme
    readonly property int zdsStates: (enabled ? 0 : ZdsControlState.Disabled) | (highlighted ? ZdsControlState.Hovered : 0)
                                     | (down ? ZdsControlState.Pressed : 0)

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(zdsTheme.data.metrics.minTarget, implicitContentHeight + topPadding + bottomPadding)
    horizontalPadding: 12
    spacing: 12
    icon.width: 20
    icon.height: 20
    icon.color: "#FF0E0D0B"

    contentItem: IconLabel {
        spacing: control.spacing
        mirrored: control.mirrored
        display: control.display
        alignment: Qt.AlignLeft
        icon: control.icon
        text: control.text
        font: control.font
        color: control.enabled ? "#FF0E0D0B" : "#FF8A857C"
    }

    background: Rectangle {
        implicitWidth: 200
        color: control.zdsTheme.stateColor("listTile.overlay", control.zdsStates)
    }
}
