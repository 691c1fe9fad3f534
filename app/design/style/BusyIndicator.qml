// The circular progress indicator: a dark arc on the fill track, turning
// unless motion is reduced. The arc is painted once (again only when its
// size or colours change) and the painted item is turned, so a turning
// spinner costs the scene graph a rotation per frame and no repaint; it turns
// only while the indicator runs and is visible.
import QtQuick
import QtQuick.Templates as T
import Zelvane

T.BusyIndicator {
    id: control

    readonly property var zdsSettings: ZdsStyle.theme.components.progressIndicator
    readonly property bool turning: control.running && control.visible && !control.Zds.reduced
    readonly property bool softwareRendered: GraphicsInfo.api === GraphicsInfo.Software
    readonly property int turnDuration: 1400

    implicitWidth: 40
    implicitHeight: 40

    contentItem: Item {
        opacity: control.running ? 1 : 0

        Canvas {
            id: canvas

            readonly property color trackColor: control.zdsSettings.circularTrack
            readonly property color arcColor: control.zdsSettings.color

            objectName: "spinner"
            anchors.fill: parent
            antialiasing: true
            onTrackColorChanged: requestPaint()
            onArcColorChanged: requestPaint()
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                const r = Math.min(width, height) / 2 - 2
                ctx.lineWidth = 4
                ctx.strokeStyle = canvas.trackColor
                ctx.beginPath()
                ctx.arc(width / 2, height / 2, r, 0, 2 * Math.PI)
                ctx.stroke()
                ctx.strokeStyle = canvas.arcColor
                ctx.lineCap = "round"
                ctx.beginPath()
                ctx.arc(width / 2, height / 2, r, -Math.PI / 2, Math.PI * 0.75 - Math.PI / 2)
                ctx.stroke()
            }

            // On the graphics hardware the animator turns it at the
            // display's rate.
            RotationAnimator on rotation {
                objectName: "spinnerTurn"
                running: control.turning && !control.softwareRendered
                loops: Animation.Infinite
                from: 0
                to: 360
                duration: control.turnDuration
            }
        }

        // Drawn by the processor (Qt Quick's software renderer), each frame
        // costs the window a repaint of the arc's box: it turns in steps at
        // 30 frames a second, half the frames of the display's rate.
        Timer {
            objectName: "spinnerSteps"
            interval: 33
            repeat: true
            running: control.turning && control.softwareRendered
            onTriggered: canvas.rotation = (canvas.rotation + 360 * interval / control.turnDuration) % 360
        }
    }
}
