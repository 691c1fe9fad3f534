// The passive scroll indicator, drawn like the scroll bar's thumb.
import QtQuick
import QtQuick.Templates as T
import Zelvane

T.ScrollIndicator {
    id: control

    readonly property var zdsSettings: ZdsStyle.theme.components.scrollbar

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset, implicitContentHeight + topPadding + bottomPadding)
    padding: 2

    contentItem: Rectangle {
        implicitWidth: control.zdsSettings.thickness
        implicitHeight: control.zdsSettings.thickness
        radius: Math.min(control.zdsSettings.radius, Math.min(width, height) / 2)
        color: control.zdsSettings.thumb
        visible: control.size < 1.0
        opacity: control.active ? 1 : 0
        Behavior on opacity {
            NumberAnimation { duration: control.Zds.duration(200) }
        }
    }
}
