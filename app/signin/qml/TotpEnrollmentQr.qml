// The QR code of an authenticator's provisioning address: a white box with a
// 1 px light grey border and 12 px corners, 16 px inside, around a 180 × 180
// code. Always laid out left to right; hidden when the text cannot be encoded.
import QtQuick
import Zelvane

Rectangle {
    id: box

    property string text

    objectName: "totp-enrollment-qr"
    visible: code.encodable
    implicitWidth: 180 + 32
    implicitHeight: 180 + 32
    color: "#FFFFFFFF"
    border.width: 1
    border.color: "#FFDCD8D0"
    radius: 12
    LayoutMirroring.enabled: false
    LayoutMirroring.childrenInherit: true

    ZdsQrCode {
        id: code
        objectName: "totp-enrollment-qr-code"
        x: 16
        y: 16
        width: 180
        height: 180
        text: box.text
        color: "#FF0E0D0B"
    }
}
