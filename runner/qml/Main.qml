// The app's entry view until the application root exists: the brand's name
// on the canvas colour.
import QtQuick

Rectangle {
    objectName: "zelvaneEntry"
    color: "#f5f4f0"

    Text {
        anchors.centerIn: parent
        text: "Zelvane"
        textFormat: Text.PlainText
        color: "#0e0d0b"
        font.pixelSize: 48
    }
}
