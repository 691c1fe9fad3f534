// One card of the package preview: a surface (elevation 1, radius 12,
// padding 14) with its title and its lines, each line as plain text.
import QtQuick
import Zelvane

ZdsSurface {
    id: root
    property string title
    property var lines: []
    elevation: 1
    radius: 12
    insetLeft: 14
    insetRight: 14
    insetTop: 14
    insetBottom: 14
    implicitHeight: content.implicitHeight + insetTop + insetBottom

    Column {
        id: content
        width: root.width - root.insetLeft - root.insetRight
        spacing: 6
        ZdsText {
            objectName: "cardTitle"
            width: content.width
            text: root.title
            textStyle: Zds.theme.style("bodyStrong")
            horizontalAlignment: Text.AlignLeft
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Repeater {
            model: root.lines
            delegate: ZdsText {
                required property string modelData
                objectName: "cardLine"
                width: content.width
                text: modelData
                textStyle: Zds.theme.style("body")
                horizontalAlignment: Text.AlignLeft
            }
        }
    }
}
