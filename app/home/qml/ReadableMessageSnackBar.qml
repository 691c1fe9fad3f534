// The snack bar of a window's messenger: the style's floating bar, with the
// close icon the readable message it shows asked for.
import QtQuick
import ZdsStyle
import Zelvane

SnackBar {
    readonly property QtObject readableQueue: messenger ? ReadableMessages.queueOf(messenger) : null

    showCloseIcon: readableQueue !== null && readableQueue.showCloseIcon
}
