// The app's transient message bar: dark stadium, white text, an optional
// action in light gold and a close icon. It stays 60 s, or until closed when
// it carries an action.
import QtQuick
import Zelvane

Rectangle {
    id: root
    property string message
    property string actionLabel
    signal action()
    signal dismissed()
    function show() { timer.show() }
    function close() { timer.close(); dismissed() }

    visible: timer.open
    color: "#FF17120B"
    radius: height / 2
    implicitHeight: Math.max(48, text.implicitHeight + 24)
    clip: true
    Accessible.role: Accessible.AlertMessage
    Accessible.name: message

    ZdsSnackBarTimer {
        id: timer
        hasAction: root.actionLabel !== ""
        onTimedOut: root.dismissed()
    }
    ZdsText {
        id: text
        x: 20
        width: root.width - x - trailing.width - 16
        anchors.verticalCenter: parent.verticalCenter
        text: root.message
        textStyle: Zds.theme.style("body")
        color: "white"
    }
    ZdsHeroScope {
        anchors.fill: parent
    Row {
        id: trailing
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
        ZdsTapTarget {
            objectName: "snackAction"
            visible: root.actionLabel !== ""
            tappable: visible
            width: actionText.implicitWidth + 24
            height: 36
            radius: height
            focusRingOffset: 2
            anchors.verticalCenter: parent.verticalCenter
            Accessible.role: Accessible.Button
            Accessible.name: root.actionLabel
            onTapped: { root.action(); root.close() }
            Text {
                id: actionText
                anchors.centerIn: parent
                text: root.actionLabel
                font: Zds.theme.style("button").font
                color: "#FFE8CC86"
                textFormat: Text.PlainText
            }
        }
        ZdsIconButton {
            glyph: "close"
            tooltip: "Close"
            anchors.verticalCenter: parent.verticalCenter
            onActivated: root.close()
        }
    }
    }
}
