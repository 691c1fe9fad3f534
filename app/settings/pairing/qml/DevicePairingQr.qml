// The QR code of a pairing payload, centred: a white box with a 1 px light
// border, corner radius 16 and padding 12 around a 180 x 180 code with square
// modules in the primary ink colour. A payload that does not fit a QR code
// (an authorization with its ticket is several KB) shows no code at all; the
// page keeps the text and its copy button.
import QtQuick
import Zelvane

Item {
    id: root

    property string payload
    readonly property bool encodable: code.encodable

    objectName: "devicePairingQr"
    width: parent ? parent.width : implicitWidth
    implicitWidth: box.width
    implicitHeight: encodable ? box.height : 0
    visible: encodable

    Rectangle {
        id: box

        objectName: "devicePairingQrBox"
        anchors.horizontalCenter: parent.horizontalCenter
        width: 180 + 2 * 12
        height: 180 + 2 * 12
        radius: 16
        color: "#FFFFFFFF"
        border.width: 1
        border.color: Zds.theme.colors.hairline

        ZdsQrCode {
            id: code

            objectName: "devicePairingQrCode"
            x: 12
            y: 12
            width: 180
            height: 180
            text: root.payload
            color: Zds.theme.colors.ink
        }
    }
}
