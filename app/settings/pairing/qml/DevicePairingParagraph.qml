// A paragraph of a pairing page in the design system's body style.
import QtQuick
import Zelvane

ZdsText {
    objectName: "devicePairingParagraph"
    width: parent ? parent.width : implicitWidth
    // Flush to the start side of the language, whatever the page around it mirrors.
    LayoutMirroring.enabled: Zds.rightToLeft
    textStyle: Zds.theme.style("body")
    horizontalAlignment: Text.AlignLeft
}
