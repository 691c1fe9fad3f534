// A label over a value on the hero card.
import QtQuick
import Zelvane

Column {
    id: root

    property string label
    property string value
    property bool rightToLeft: false
    // The start edge of the reading direction (mirrored right to left).
    property int alignment: Text.AlignLeft
    LayoutMirroring.enabled: rightToLeft
    LayoutMirroring.childrenInherit: true

    spacing: 2
    Accessible.role: Accessible.StaticText
    Accessible.name: label + ": " + value

    ZdsText {
        width: root.width
        text: root.label
        textStyle: Zds.theme.style("heroLabel")
        horizontalAlignment: root.alignment
        Accessible.ignored: true
    }
    ZdsText {
        objectName: root.objectName !== "" ? root.objectName + "-value" : ""
        width: root.width
        text: root.value
        textStyle: Zds.theme.style("bodyStrong")
        color: "white"
        horizontalAlignment: root.alignment
        Accessible.ignored: true
    }
}
