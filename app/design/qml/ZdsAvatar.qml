// A circle with a person's initials, not scaled by the text scale; hidden from
// accessibility (the component showing it carries the name).
import QtQuick
import Zelvane

Rectangle {
    id: root
    property string name
    property double size: 44
    width: size
    height: size
    radius: size / 2
    color: "#FFE6E2DA"
    Accessible.ignored: true
    Text {
        objectName: "initials"
        anchors.centerIn: parent
        text: ZdsComponents.initials(root.name)
        font: ZdsComponents.resized(Zds.theme.style("sectionTitle").font, 0.36 * root.size)
        color: "#FF0E0D0B"
        lineHeightMode: Text.FixedHeight
        lineHeight: 0.36 * root.size
        textFormat: Text.PlainText
    }
}
