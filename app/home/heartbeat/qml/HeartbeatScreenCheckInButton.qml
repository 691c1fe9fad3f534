// The check-in button: the pulse glyph and the copy's action, disabled while
// a check-in runs; never wider than its column (a long label wraps).
import QtQuick
import Zelvane

ZdsButton {
    property QtObject controller

    objectName: visible ? "heartbeat-check-in-action" : ""
    label: controller.checkInAction
    maxWidth: parent ? parent.width : Infinity
    leading: "pulse"
    enabled: controller.checkInEnabled
    rightToLeft: controller.rightToLeft
    onActivated: controller.recordHeartbeat()
}
