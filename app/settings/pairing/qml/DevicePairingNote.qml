// A note of a pairing page in the design system's small secondary style.
// With `tabularFigures` its digits take the design system's tabular face, so
// times line up from one note to the next.
import QtQuick
import Zelvane

ZdsText {
    id: root

    property bool tabularFigures: false
    readonly property var secondaryStyle: Zds.theme.style("secondary")

    objectName: "devicePairingNote"
    width: parent ? parent.width : implicitWidth
    // Flush to the start side of the language, whatever the page around it mirrors.
    LayoutMirroring.enabled: Zds.rightToLeft
    textStyle: secondaryStyle
    font: tabularFigures
          ? ZdsComponents.resized(Zds.theme.style("numeric").font, baseSize * scale)
          : ZdsComponents.resized(secondaryStyle.font, baseSize * scale)
    horizontalAlignment: Text.AlignLeft
}
