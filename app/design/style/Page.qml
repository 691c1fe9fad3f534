// A page on the scaffold background.
import QtQuick
import QtQuick.Templates as T
import Zelvane

T.Page {
    id: control

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding,
                            implicitHeaderWidth, implicitFooterWidth)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding
                             + (implicitHeaderHeight > 0 ? implicitHeaderHeight + spacing : 0)
                             + (implicitFooterHeight > 0 ? implicitFooterHeight + spacing : 0))
    font: ZdsStyle.theme.data.style("body").font
    palette.windowText: "#FF0E0D0B"

    background: Rectangle {
        color: ZdsStyle.theme.general.scaffoldBackground
    }
}
