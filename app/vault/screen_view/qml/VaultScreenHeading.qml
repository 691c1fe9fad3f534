// The vault's heading: the eyebrow, the title and the subtitle.
import QtQuick
import Zelvane

Column {
    id: root

    property var copy: ({})

    spacing: 4
    ZdsEyebrow {
        width: parent.width
        text: root.copy.headingEyebrow || ""
        horizontalAlignment: Text.AlignLeft
    }
    ZdsText {
        objectName: "vault-heading-title"
        width: parent.width
        text: root.copy.headingTitle || ""
        textStyle: Zds.theme.style("headline")
        horizontalAlignment: Text.AlignLeft
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    ZdsText {
        width: parent.width
        text: root.copy.headingSubtitle || ""
        textStyle: Zds.theme.style("secondary")
        horizontalAlignment: Text.AlignLeft
    }
}
