// A dot with a label and an optional halo that pulses every 1400 ms; reduced
// motion stops the pulse. Qt 6.4 has no live regions: the label's changes are
// sent to assistive tools as name changes of a status-bar node.
import QtQuick
import Zelvane

Row {
    id: root
    property string label
    property int tone: 0
    property bool pulse: false
    property bool mono: false
    readonly property color dotColor: Zds.theme.tone(tone).foreground
    spacing: 6

    ZdsHaloCanvas {
        objectName: "halo"
        property real phase: 0
        width: 12
        height: 12
        color: root.dotColor
        progress: pulseAnimation.running ? phase : 0
        anchors.verticalCenter: parent.verticalCenter
        NumberAnimation on phase {
            id: pulseAnimation
            from: 0
            to: 1
            duration: 1400
            loops: Animation.Infinite
            running: root.pulse && !Zds.reduced
        }
    }
    ZdsText {
        text: root.label
        textStyle: Zds.theme.style(root.mono ? "mono" : "caption")
        color: "#FF4B4740"
        anchors.verticalCenter: parent.verticalCenter
        Accessible.role: Accessible.StatusBar
        Accessible.name: root.label
    }
}
