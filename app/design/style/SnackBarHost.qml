// The area floating snack bars show in: it fills its parent (a page area)
// and puts the current bar of its messenger at the bottom, inside the
// snack-bar inset of the theme it reads.
import QtQuick
import Zelvane

Item {
    id: host

    property ZdsSnackBarMessenger messenger
    property bool showCloseIcon: false
    readonly property var inset: ZdsStyle.theme.components.snackBar.insetPadding
    readonly property Item bar: bar

    anchors.fill: parent

    SnackBar {
        id: bar
        objectName: "floatingSnackBar"
        messenger: host.messenger
        showCloseIcon: host.showCloseIcon
        x: host.inset.left
        y: host.height - host.inset.bottom - height
        width: Math.max(0, host.width - host.inset.left - host.inset.right)
    }
}
