// The white card with a design-system shadow; content goes inside the insets.
import QtQuick
import Zelvane

Item {
    id: root
    property int elevation: 1
    property double radius: 12
    property double insetLeft: 16
    property double insetRight: 16
    property double insetTop: 16
    property double insetBottom: 16
    default property alias content: holder.data
    implicitWidth: holder.childrenRect.width + insetLeft + insetRight
    implicitHeight: holder.childrenRect.height + insetTop + insetBottom

    ZdsSurfaceCanvas {
        x: -overhang
        y: -overhang
        width: root.width + 2 * overhang
        height: root.height + 2 * overhang
        elevation: root.elevation
        radius: root.radius
    }
    Item {
        id: holder
        x: root.insetLeft
        y: root.insetTop
        width: root.width - root.insetLeft - root.insetRight
        height: root.height - root.insetTop - root.insetBottom
    }
}
