// The list tile: title in the strong body style, an optional `subtitle` in
// the secondary style, ink icons, 16 px side insets and a rounded shape of the
// density's radius for its hover and press overlays.
import QtQuick
import QtQuick.Controls.impl
import QtQuick.Templates as T
import Zelvane

T.ItemDelegate {
    id: control

    property string subtitle
    readonly property var zdsTheme: ZdsStyle.theme
    readonly property var zdsData: zdsTheme.data
    readonly property var zdsSettings: zdsTheme.components.listTile
    readonly property int zdsStates: (enabled ? 0 : ZdsControlState.Disabled) | (hovered ? ZdsControlState.Hovered : 0)
                                     | (visualFocus ? ZdsControlState.Focused : 0) | (down ? ZdsControlState.Pressed : 0)

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(subtitle === "" ? zdsData.metrics.rowHeight : zdsData.metrics.rowHeightTwoLine,
                             implicitContentHeight + topPadding + bottomPadding)
    leftPadding: zdsSettings.paddingHorizontal
    rightPadding: zdsSettings.paddingHorizontal
    topPadding: zdsSettings.paddingVertical
    bottomPadding: zdsSettings.paddingVertical
    spacing: 16
    icon.width: 20
    icon.height: 20
    icon.color: zdsSettings.iconColor
    font: zdsData.style(zdsSettings.titleStyle).font

    contentItem: Row {
        spacing: control.spacing
        IconLabel {
            anchors.verticalCenter: parent.verticalCenter
            visible: control.icon.name !== "" || control.icon.source.toString() !== ""
            icon: control.icon
            display: IconLabel.IconOnly
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            Text {
                text: control.text
                textFormat: Text.PlainText
                font: control.font
                color: control.zdsSettings.textColor
            }
            Text {
                visible: control.subtitle !== ""
                text: control.subtitle
                textFormat: Text.PlainText
                font: control.zdsData.style(control.zdsSettings.subtitleStyle).font
                color: control.zdsData.style(control.zdsSettings.subtitleStyle).color
            }
        }
    }

    background: Rectangle {
        radius: control.zdsSettings.radius
        color: control.zdsTheme.stateColor("listTile.overlay", control.zdsStates)
        Ripple {
            anchors.fill: parent
            pressable: control
            cornerRadius: parent.radius
            color: control.zdsTheme.stateColor("listTile.overlay", ZdsControlState.Pressed)
        }
        FocusRing {
            visible: control.visualFocus
            offset: -2
            boxRadius: parent.radius
        }
    }
}
