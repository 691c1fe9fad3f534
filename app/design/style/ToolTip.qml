// The tooltip: caption text in white on a dark box of radius 6, inset 8 × 5,
// shown after 400 ms.
import QtQuick
import QtQuick.Templates as T
import Zelvane

T.ToolTip {
    id: control

    readonly property var zdsTheme: ZdsStyle.theme
    readonly property var zdsSpec: zdsTheme.components.tooltip

    x: parent ? (parent.width - implicitWidth) / 2 : 0
    y: -implicitHeight - 4
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset, contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset, contentHeight + topPadding + bottomPadding)
    margins: 6
    leftPadding: zdsSpec.paddingHorizontal
    rightPadding: zdsSpec.paddingHorizontal
    topPadding: zdsSpec.paddingVertical
    bottomPadding: zdsSpec.paddingVertical
    delay: zdsSpec.waitMs
    font: zdsTheme.data.style(zdsSpec.textStyle).font
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutsideParent | T.Popup.CloseOnReleaseOutsideParent
    Component.onCompleted: ZdsTheme.linkPopup(control)

    contentItem: Text {
        objectName: "tooltipText"
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        wrapMode: Text.Wrap
        color: control.zdsSpec.textColor
    }

    background: Rectangle {
        objectName: "tooltipBox"
        color: control.zdsSpec.background
        radius: control.zdsSpec.radius
    }
}
