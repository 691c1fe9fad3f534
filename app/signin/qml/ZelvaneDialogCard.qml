// The card of the app's small dialogs: white, the popup's own corner radius, 24 px inside, the
// title, the content (`content`) and a row of actions (`actions`) at the end; `corner` holds items
// laid over the card (the frame's close control), and `titleEndInset` keeps the title clear of them.
// Laid out right to left (mirrored) when `rightToLeft` is set.
import QtQuick
import ZdsStyle
import Zelvane

Rectangle {
    id: frame

    property string title
    property bool rightToLeft: false
    property real titleEndInset: 0
    default property alias content: body.data
    property alias actions: actionRow.data
    property alias corner: cornerLayer.data

    implicitWidth: 420
    implicitHeight: column.implicitHeight + 48
    color: "#FFFFFFFF"
    radius: ZdsStyle.theme.data.metrics.radius
    LayoutMirroring.enabled: rightToLeft
    LayoutMirroring.childrenInherit: true

    Column {
        id: column
        x: 24
        y: 24
        width: frame.width - 48
        spacing: 16

        ZdsText {
            objectName: "dialogTitle"
            // Clear of the corner at the end: in a mirrored card, the left.
            x: frame.rightToLeft ? frame.titleEndInset : 0
            width: parent.width - frame.titleEndInset
            text: frame.title
            textStyle: Zds.theme.style("title")
            horizontalAlignment: Text.AlignLeft
        }
        Column {
            id: body
            width: parent.width
        }
        Row {
            id: actionRow
            objectName: "dialogActions"
            anchors.right: parent.right
            spacing: 8
        }
    }
    Item {
        id: cornerLayer
        anchors.fill: parent
        z: 1
    }
}
