// A plain popup on a white surface of the density's radius.
import QtQuick
import QtQuick.Templates as T
import Zelvane

T.Popup {
    id: control

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset, contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset, contentHeight + topPadding + bottomPadding)
    padding: 12
    Component.onCompleted: ZdsTheme.linkPopup(control)

    background: Rectangle {
        color: "white"
        radius: ZdsStyle.theme.data.metrics.radius
    }

    T.Overlay.modal: Rectangle {
        color: ZdsStyle.theme.colorScheme.scrim
    }
}
