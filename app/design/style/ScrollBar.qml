// The scroll bar: a 6 px fully rounded thumb in the muted ink at 50 %.
import QtQuick
import QtQuick.Templates as T
import Zelvane

T.ScrollBar {
    id: control

    readonly property var zdsSettings: ZdsStyle.theme.components.scrollbar

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset, implicitContentHeight + topPadding + bottomPadding)
    padding: 2
    visible: control.policy !== T.ScrollBar.AlwaysOff
    minimumSize: orientation === Qt.Horizontal ? height / width : width / height

    contentItem: Rectangle {
        objectName: "thumb"
        implicitWidth: control.interactive ? control.zdsSettings.thickness : 2
        implicitHeight: control.interactive ? control.zdsSettings.thickness : 2
        radius: Math.min(control.zdsSettings.radius, Math.min(width, height) / 2)
        color: control.zdsSettings.thumb
        opacity: control.policy === T.ScrollBar.AlwaysOn || (control.active && control.size < 1.0) ? 1 : 0
        Behavior on opacity {
            NumberAnimation { duration: control.Zds.duration(200) }
        }
    }
}
