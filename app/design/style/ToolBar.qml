// The app bar: transparent, ink foreground, 56 px tall, no elevation even when
// content scrolls under it; labels inside take the title style.
import QtQuick
import QtQuick.Templates as T
import Zelvane

T.ToolBar {
    id: control

    readonly property var zdsTheme: ZdsStyle.theme
    readonly property var zdsSettings: zdsTheme.components.appBar

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(zdsSettings.toolbarHeight, implicitContentHeight + topPadding + bottomPadding)
    leftPadding: 4
    rightPadding: 4
    font: zdsTheme.data.style(zdsSettings.titleStyle).font
    palette.windowText: zdsSettings.foreground
    palette.buttonText: zdsSettings.foreground

    background: Rectangle {
        implicitHeight: control.zdsSettings.toolbarHeight
        color: control.zdsSettings.background
    }
}
