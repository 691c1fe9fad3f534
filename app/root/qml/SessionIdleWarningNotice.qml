// The notice of a closing session: a clock glyph and the text, centred on a
// raised pale-amber surface. It takes no pointer input, so clicks and typing
// reach the app below (and that activity clears the warning). Announced as
// one node labelled with the text; Qt 6.4 has no live regions, so showing it
// sends the nearest accessibility event.
import QtQuick
import Zelvane

Item {
    id: root

    property string text
    readonly property var toneColors: Zds.theme.tone(3)

    implicitHeight: card.height
    Accessible.role: Accessible.AlertMessage
    Accessible.name: root.text

    function announceIfShown() { if (visible && text !== "") ZdsComponents.announce(root) }
    Component.onCompleted: announceIfShown()
    onVisibleChanged: announceIfShown()
    onTextChanged: announceIfShown()

    ZdsSurfaceCanvas {
        x: card.x - overhang
        y: card.y - overhang
        width: card.width + 2 * overhang
        height: card.height + 2 * overhang
        elevation: 1
        radius: 14
    }
    Rectangle {
        id: card
        objectName: "sessionIdleWarningCard"
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(root.width, row.implicitWidth + 32)
        height: row.implicitHeight + 20
        radius: 14
        color: root.toneColors.background

        Row {
            id: row
            x: 16
            y: 10
            spacing: 10
            ZdsIcon {
                anchors.verticalCenter: parent.verticalCenter
                glyph: "clock"
                size: 18
                color: root.toneColors.foreground
                Accessible.ignored: true
            }
            ZdsText {
                objectName: "sessionIdleWarningText"
                width: Math.min(implicitWidth, root.width - 32 - 28)
                text: root.text
                wrapMode: Text.Wrap
                textStyle: Zds.theme.style("bodyStrong")
                color: root.toneColors.foreground
                Accessible.ignored: true
            }
        }
    }
}
