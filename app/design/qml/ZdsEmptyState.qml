// A glyph and a message for an empty list.
import QtQuick
import Zelvane

Item {
    id: root
    property string glyph: "heirs"
    property string message
    implicitHeight: column.implicitHeight + 48
    Column {
        id: column
        y: 24
        width: root.width
        spacing: 8
        ZdsIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            glyph: root.glyph
            size: 24
            color: "#FF65615A"
        }
        ZdsText {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: root.message
            textStyle: Zds.theme.style("body")
            color: "#FF4B4740"
        }
    }
}
