import QtQuick
import Zelvane

// A circular progress indicator: a three-quarter arc turning once a second.
Canvas {
    id: root

    property real strokeWidth: 2.4
    property color strokeColor: Zds.theme.colors.ink

    objectName: "routeSpinner"
    width: 28
    height: 28
    antialiasing: true

    onPaint: {
        var context = getContext("2d")
        context.reset()
        context.lineWidth = root.strokeWidth
        context.strokeStyle = root.strokeColor
        context.lineCap = "round"
        context.beginPath()
        var radius = (Math.min(width, height) - root.strokeWidth) / 2
        context.arc(width / 2, height / 2, radius, 0, Math.PI * 1.5)
        context.stroke()
    }

    RotationAnimator on rotation {
        from: 0
        to: 360
        duration: 1000
        loops: Animation.Infinite
        running: root.visible
    }
}
