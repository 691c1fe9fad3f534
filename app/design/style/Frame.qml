// The card: white, radius 20, no border, no margin and no elevation.
import QtQuick
import QtQuick.Templates as T
import Zelvane

T.Frame {
    id: control

    readonly property var zdsSettings: ZdsStyle.theme.components.card

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding)
    padding: 0

    background: Rectangle {
        objectName: "card"
        color: control.zdsSettings.color
        radius: control.zdsSettings.radius
    }
}
