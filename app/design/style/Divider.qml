// A 1 px hairline taking 1 px of space.
import QtQuick
import Zelvane

Item {
    readonly property var zdsSettings: ZdsStyle.theme.components.divider
    implicitWidth: 100
    implicitHeight: zdsSettings.space
    Rectangle {
        objectName: "line"
        width: parent.width
        height: parent.zdsSettings.thickness
        anchors.verticalCenter: parent.verticalCenter
        color: parent.zdsSettings.color
    }
}
