// The divider between menu items.
import QtQuick
import QtQuick.Templates as T
import Zelvane

T.MenuSeparator {
    id: control
    readonly property var zdsSettings: ZdsStyle.theme.components.divider
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset, implicitContentHeight + topPadding + bottomPadding)
    verticalPadding: 4
    contentItem: Rectangle {
        implicitWidth: 160
        implicitHeight: control.zdsSettings.thickness
        color: control.zdsSettings.color
    }
}
