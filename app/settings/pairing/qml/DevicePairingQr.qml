// The QR code of a pairing payload, centred: a white box with a 1 px light
// border and corner radius 16 around the code in the primary ink colour,
// whole pixels a module (at least three, about 180 px for a short payload)
// with its quiet zone of four modules inside the box. A code wider than the
// page scrolls sideways in its own strip. A payload that does not fit a QR
// code shows no code at all; the page keeps the text and its copy button.
import QtQuick
import Zelvane

Item {
    id: root

    property string payload
    readonly property bool encodable: code.encodable

    objectName: "devicePairingQr"
    width: parent ? parent.width : implicitWidth
    implicitWidth: box.width
    implicitHeight: encodable ? strip.height : 0
    visible: encodable

    Flickable {
        id: strip

        objectName: "devicePairingQrStrip"
        width: root.width
        height: box.height
        contentWidth: Math.max(width, box.width)
        contentHeight: height
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        interactive: box.width > width
        clip: true
        // Codes read left to right in every language.
        LayoutMirroring.enabled: false
        LayoutMirroring.childrenInherit: true

        Rectangle {
            id: box

            objectName: "devicePairingQrBox"
            x: Math.max(0, Math.round((strip.width - width) / 2))
            width: code.codeSide + 2 * code.quietZone
            height: width
            radius: 16
            color: "#FFFFFFFF"
            border.width: 1
            border.color: Zds.theme.colors.hairline

            ZdsQrCode {
                id: code

                objectName: "devicePairingQrCode"
                x: code.quietZone
                y: code.quietZone
                width: code.codeSide
                height: code.codeSide
                text: root.payload
                color: Zds.theme.colors.ink
            }
        }
    }
}
