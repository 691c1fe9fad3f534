// The tooltip: caption text in white on a dark box of radius 6, inset 8 × 5,
// shown after 400 ms. It never covers the item it describes: it stands 4 px
// below it, centred (above it when the window has no room below), or, for an
// item of a vertical list of the navigation (one that sets
// `zdsTooltipBeside`), 4 px beside it at its trailing side, so that it covers
// no neighbour of the list either.
import QtQuick
import QtQuick.Templates as T
import Zelvane

T.ToolTip {
    id: control

    readonly property var zdsTheme: ZdsStyle.theme
    readonly property var zdsSettings: zdsTheme.components.tooltip

    readonly property real zdsGap: 4
    readonly property bool zdsBeside: parent !== null && parent.zdsTooltipBeside === true
    // The trailing side is the left one in a right-to-left layout.
    readonly property bool zdsRightToLeft: parent !== null && (parent.rightToLeft === true
                                                                || parent.LayoutMirroring.enabled)
    // Room below the item for the box and the window margin.
    readonly property bool zdsBelow: {
        if (!parent || !parent.Window.window)
            return true;
        var bottom = parent.mapToItem(null, 0, parent.height).y;
        return bottom + zdsGap + implicitHeight + margins <= parent.Window.height;
    }

    x: !parent ? 0 : zdsBeside ? (zdsRightToLeft ? -implicitWidth - zdsGap : parent.width + zdsGap)
                               : (parent.width - implicitWidth) / 2
    y: !parent ? 0 : zdsBeside ? (parent.height - implicitHeight) / 2
                               : zdsBelow ? parent.height + zdsGap : -implicitHeight - zdsGap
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
