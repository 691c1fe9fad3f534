// The notice of a recovery that waits on this installation, with "Continue
// recovery"; shown only while its controller (ZelvanePendingRecoveryNotice,
// C++) says so. It asks after it was built.
import QtQuick
import ZdsStyle
import Zelvane

Column {
    id: root
    property QtObject notice
    property bool rightToLeft: false

    objectName: "pending-recovery-notice"
    visible: root.notice !== null && root.notice.shown
    spacing: 10
    Component.onCompleted: if (root.notice) root.notice.check()

    ZdsNotice {
        objectName: "pending-recovery-message"
        width: parent ? parent.width : 0
        message: root.notice ? root.notice.message : ""
        tone: 5
        rightToLeft: root.rightToLeft
    }
    ZdsButton {
        objectName: "pending-recovery-continue"
        width: parent ? parent.width : 0
        label: root.notice ? root.notice.actionLabel : ""
        leading: "history"
        variant: 0
        expand: true
        rightToLeft: root.rightToLeft
        onActivated: root.notice.open()
    }
}
