// A paragraph of a pairing page in the design system's body style.
import QtQuick
import Zelvane

ZdsText {
    objectName: "devicePairingParagraph"
    textStyle: Zds.theme.style("body")
    horizontalAlignment: Text.AlignLeft
}
