// The signed-in app with the idle notice above it: the child fills the whole
// space; while the session's idle-warning flag is set the notice sits pinned
// to the top edge across the full width. The overlay keeps no state of its own.
import QtQuick
import Zelvane

Item {
    id: root

    // The idle-warning state (showing, text), or null without a session.
    property QtObject warning: null
    default property alias content: child.data

    Item {
        id: child
        objectName: "sessionIdleWarningChild"
        anchors.fill: parent
    }

    SessionIdleWarningNotice {
        objectName: "sessionIdleWarningNotice"
        visible: root.warning !== null && root.warning.showing
        text: root.warning !== null ? root.warning.text : ""
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 12
    }
}
