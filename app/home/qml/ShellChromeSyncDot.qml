// The rail's sync status: a 6 px dot in the success colour when everything
// is synced, else in the warning colour, centred in a 24 px square; the sync
// label is its tooltip and its accessible name.
import QtQuick
import QtQuick.Controls
import Zelvane

Item {
    id: root
    property string label
    property bool complete: false
    width: 24
    height: 24
    Accessible.role: Accessible.StaticText
    Accessible.name: label
    ToolTip.text: label
    ToolTip.visible: hover.hovered && label !== ""
    ToolTip.delay: 500

    Rectangle {
        objectName: "syncDotFill"
        width: 6
        height: 6
        radius: 3
        anchors.centerIn: parent
        color: Zds.theme.tone(root.complete ? 2 : 3).foreground
    }
    HoverHandler {
        id: hover
    }
}
