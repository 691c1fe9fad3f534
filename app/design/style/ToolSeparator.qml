// The divider between tool bar items.
import QtQuick
import QtQuick.Templates as T
import Zelvane

T.ToolSeparator {
    id: control
    readonly property var zdsSettings: ZdsStyle.theme.components.divider
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset, implicitContentHeight + topPadding + bottomPadding)
    padding: vertical ? 6 : 2
    verticalPadding: vertical ? 2 : 6
    contentItem: Rectangle {
        implicitWidth: control.vertical ? control.zdsSettings.thickness : 24
        implicitHeight: control.vertical ? 24 : control.zdsSettings.thickness
        color: control.zdsSettings.color
    }
}
