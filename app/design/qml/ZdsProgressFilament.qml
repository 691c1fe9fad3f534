// A 2 px progress line: the first value shows at once, later ones animate over
// 240 ms on the standard curve (none under reduced motion).
import QtQuick
import Zelvane

Item {
    id: root
    property double value: 0
    property bool rightToLeft: Zds.rightToLeft
    readonly property double target: ZdsComponents.filamentValue(value)
    property double shown: target
    implicitHeight: 2
    Accessible.role: Accessible.ProgressBar
    Accessible.name: ZdsComponents.filamentText(value)

    Behavior on shown {
        enabled: Zds.duration(240) > 0
        NumberAnimation { duration: Zds.duration(240); easing.type: Easing.BezierSpline; easing.bezierCurve: [0.2, 0.0, 0.0, 1.0, 1, 1] }
    }
    Rectangle {
        anchors.fill: parent
        radius: 1
        color: Zds.hero ? Zds.theme.colors.heroTrack : Zds.theme.colors.hairline
    }
    Rectangle {
        objectName: "filamentFill"
        x: root.rightToLeft ? root.width - width : 0
        width: root.width * root.shown
        height: 2
        radius: 1
        color: Zds.hero ? "#FFE8CC86" : "#FF86651D"
    }
}
