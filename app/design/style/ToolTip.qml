// The tooltip: caption text in white on a dark box of radius 6, inset 8 × 5,
// shown after 400 ms.
import QtQuick
import QtQuick.Templates as T
import Zelvane

T.ToolTip {
    id: control

    readonly property var zdsTheme: ZdsStyle.theme
    readonly property var zdsSettings: zdsTheme.components.tooltip

    x: parent ? (parent.width - implicitWidth) / 2 : 0
    y: -implicitHeight - 4
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset, contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset, contentHeight + topPadding + bottomPadding)
    margins: 6
    leftPadding: zdsSettings.paddingHorizontal
    rightPadding: zdsSettings.paddingHorizontal
    topPadding: zdsSettings.paddingVertical
    bottomPadding: zdsSettings.paddingVertical
    delay: zdsSettings.waitMs
    font: zdsTheme.data.style(zdsSettings.textStyle).font
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutsideParent | T.Popup.CloseOnReleaseOutsideParent

    contentItem: Text {
        objectName: "tooltipText"
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        wrapMode: Text.Wrap
        color: control.zdsSettings.textColor
    }

    background: Rectangle {
        objectName: "tooltipBox"
        color: control.zdsSettings.background
        radius: control.zdsSettings.radius
    }
}
