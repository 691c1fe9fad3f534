// A 1 px hairline taking 1 px of space.
import QtQuick
import Zelvane

Item {
    readonly property var zdsSpec: ZdsStyle.theme.components.divider
    implicitWidth: 100
    implicitHeight: zdsSpec.space
    Rectangle {
        objectName: "line"
        width: parent.width
        height: parent.zdsSpec.thickness
        anchors.verticalCenter: parent.verticalCenter
        color: parent.zdsSpec.color
    }
}
