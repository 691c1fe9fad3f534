// A plain area on the canvas colour.
import QtQuick
import QtQuick.Templates as T
import Zelvane

T.Pane {
    id: control

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding)
    padding: 12

    background: Rectangle {
        color: ZdsStyle.theme.general.canvas
    }
}
