// The text style of every field that holds a request or an authorization
// payload: the design system's small monospace style (12 px, slashed zeros)
// in the primary ink colour. A ZdsText takes it as its `textStyle`; a text
// field reads its `font` and `color`.
import QtQuick
import Zelvane

Item {
    readonly property var monoStyle: Zds.theme.style("mono")
    readonly property font font: monoStyle.font
    readonly property color color: Zds.theme.colors.ink
    readonly property double lineHeight: monoStyle.lineHeight

    visible: false
    width: 0
    height: 0
}
