// The app bar: transparent, ink foreground, 56 px tall, no elevation even when
// content scrolls under it; labels inside take the title style.
import QtQuick
import QtQuick.Templates as T
import Zelvane

T.ToolBar {
    id: control

    readonly property var zdsTheme: ZdsStyle.theme
    readonly property var zdsSpec: zdsTheme.components.appBar

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(zdsSpec.toolbarHeight, implicitContentHeight + topPadding + bottomPadding)
    leftPadding: 4
    rightPadding: 4
    font: zdsTheme.data.style(zdsSpec.titleStyle).font
    palette.windowText: zdsSpec.foreground
    palette.buttonText: zdsSpec.foreground

    background: Rectangle {
        implicitHeight: control.zdsSpec.toolbarHeight
        color: control.zdsSpec.background
    }
}
