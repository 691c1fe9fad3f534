// A fact block: its title, at most three lines, then "+N" for the lines left
// out. Lines are the owner's own texts: plain text only.
import QtQuick
import Zelvane

Column {
    id: root

    property string title
    // {lines: [..], more: "+N" or ""}
    property var fact: ({ lines: [], more: "" })
    // Shown when there are no lines.
    property string fallback
    property bool onDark: false

    spacing: 2
    ZdsText {
        width: parent.width
        text: root.title
        textStyle: Zds.theme.style("caption")
        color: root.onDark ? "#FFC9C0B0" : textStyle.color
        horizontalAlignment: Text.AlignLeft
    }
    Repeater {
        model: root.fact && root.fact.lines && root.fact.lines.length > 0 ? root.fact.lines : [root.fallback]
        ZdsText {
            width: root.width
            text: modelData
            textStyle: Zds.theme.style("body")
            color: root.onDark ? "white" : textStyle.color
            horizontalAlignment: Text.AlignLeft
            maximumLineCount: 2
            elide: Text.ElideRight
        }
    }
    ZdsText {
        objectName: "factMore"
        visible: root.fact && root.fact.more !== undefined && root.fact.more !== ""
        width: parent.width
        text: root.fact && root.fact.more ? root.fact.more : ""
        textStyle: Zds.theme.style("secondary")
        horizontalAlignment: Text.AlignLeft
    }
}
