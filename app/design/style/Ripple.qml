// The ink ripple of a pressable control: a circle that grows from the press
// point (or from the centre of a toggle's state layer), clipped to the
// control's rounded shape, and fades out once the press ends. Drawn only when
// the theme asks for splashes (touch targets, motion not reduced).
import QtQuick
import Zelvane

Canvas {
    id: ripple

    // The pressable control whose presses start a ripple.
    property Item pressable
    // Whether it is held down now.
    property bool pressed: pressable ? pressable.down : false
    // The splash colour (the control's pressed overlay colour).
    property color color: "transparent"
    // The corner radius of the clip shape (half the height for a stadium).
    property real cornerRadius: 0
    // A shape rounded on one side only (the outer segments of a segmented
    // button) sets these apart.
    property real leftCornerRadius: cornerRadius
    property real rightCornerRadius: cornerRadius
    // Grow from the centre instead of from the press point.
    property bool centered: false

    readonly property bool splashes: ZdsStyle.theme.general.inkSplash
    // The current circle, in this item's coordinates.
    property real originX: width / 2
    property real originY: height / 2
    property real rippleRadius: 0
    property real fade: 0
    readonly property bool drawing: fade > 0 && rippleRadius > 0

    property real startX: width / 2
    property real startY: height / 2
    property real growth: 0

    objectName: "ripple"
    renderStrategy: Canvas.Immediate
    visible: splashes && drawing

    function targetRadius() {
        // Reaches the farthest corner from the centre, as the shape is covered
        // once the origin has moved there.
        return Math.sqrt(width * width + height * height) / 2 + 5
    }

    function updateCircle() {
        originX = startX + (width / 2 - startX) * growth
        originY = startY + (height / 2 - startY) * growth
        rippleRadius = targetRadius() * growth
    }

    function start() {
        if (!splashes || !pressable || width <= 0 || height <= 0) return
        confirm.stop()
        fadeOut.stop()
        grow.stop()
        fadeIn.stop()
        if (centered) {
            startX = width / 2
            startY = height / 2
        } else {
            const at = mapFromItem(pressable, pressable.pressX, pressable.pressY)
            startX = Math.max(0, Math.min(width, at.x))
            startY = Math.max(0, Math.min(height, at.y))
        }
        growth = 0
        fade = 0
        fadeIn.start()
        grow.start()
    }

    function finish() {
        if (!grow.running && !fadeIn.running && fade === 0) return
        grow.stop()
        fadeIn.stop()
        confirm.from = growth
        confirm.start()
        fadeOut.from = fade
        fadeOut.start()
    }

    onPressedChanged: pressed ? start() : finish()
    onSplashesChanged: if (!splashes) {
        grow.stop()
        fadeIn.stop()
        confirm.stop()
        fadeOut.stop()
        fade = 0
        growth = 0
    }
    onGrowthChanged: updateCircle()
    onWidthChanged: updateCircle()
    onHeightChanged: updateCircle()
    onRippleRadiusChanged: requestPaint()
    onFadeChanged: requestPaint()
    onColorChanged: requestPaint()
    onLeftCornerRadiusChanged: requestPaint()
    onRightCornerRadiusChanged: requestPaint()

    // An unconfirmed press grows slowly; the release completes it quickly and
    // fades it out.
    NumberAnimation { id: fadeIn; target: ripple; property: "fade"; from: 0; to: 1; duration: 75 }
    NumberAnimation { id: grow; target: ripple; property: "growth"; from: 0; to: 1; duration: 1000 }
    NumberAnimation { id: confirm; target: ripple; property: "growth"; to: 1; duration: 225 }
    NumberAnimation { id: fadeOut; target: ripple; property: "fade"; to: 0; duration: 375 }

    onPaint: {
        const context = getContext("2d")
        context.reset()
        if (!splashes || !drawing) return
        const left = Math.min(leftCornerRadius, width / 2, height / 2)
        const right = Math.min(rightCornerRadius, width / 2, height / 2)
        context.beginPath()
        context.moveTo(left, 0)
        context.arcTo(width, 0, width, height, right)
        context.arcTo(width, height, 0, height, right)
        context.arcTo(0, height, 0, 0, left)
        context.arcTo(0, 0, width, 0, left)
        context.closePath()
        context.clip()
        context.globalAlpha = fade
        context.fillStyle = color
        context.beginPath()
        context.arc(originX, originY, rippleRadius, 0, 2 * Math.PI)
        context.fill()
    }
}
