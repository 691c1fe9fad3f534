// The 1 px divider, inset at the start and the end of the text direction.
import QtQuick
import Zelvane

Item {
    id: root
    property double indent: 0
    property double endIndent: 0
    property bool rightToLeft: Zds.rightToLeft
    implicitHeight: 1
    Rectangle {
        x: root.rightToLeft ? root.endIndent : root.indent
        width: Math.max(0, root.width - root.indent - root.endIndent)
        height: 1
        color: Zds.hero ? Zds.theme.colors.heroChip : Zds.theme.colors.hairline
    }
}
