// The circular progress indicator: a dark arc on the fill track, turning
// unless motion is reduced.
import QtQuick
import QtQuick.Templates as T
import Zelvane

T.BusyIndicator {
    id: control

    readonly property var zdsSettings: ZdsStyle.theme.components.progressIndicator

    implicitWidth: 40
    implicitHeight: 40

    contentItem: Canvas {
        id: canvas
        objectName: "spinner"
        opacity: control.running ? 1 : 0
        property real turn: 0
        onTurnChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const r = Math.min(width, height) / 2 - 2
            ctx.lineWidth = 4
            ctx.strokeStyle = control.zdsSettings.circularTrack
            ctx.beginPath()
            ctx.arc(width / 2, height / 2, r, 0, 2 * Math.PI)
            ctx.stroke()
            ctx.strokeStyle = control.zdsSettings.color
            ctx.lineCap = "round"
            ctx.beginPath()
            ctx.arc(width / 2, height / 2, r, turn - Math.PI / 2, turn + Math.PI * 0.75 - Math.PI / 2)
            ctx.stroke()
        }
        NumberAnimation on turn {
            running: control.running && control.visible && !control.Zds.reduced
            loops: Animation.Infinite
            from: 0
            to: 2 * Math.PI
            duration: 1400
        }
    }
}
