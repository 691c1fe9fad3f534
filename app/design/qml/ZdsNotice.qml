// An inline message box of a tone with its glyph. Qt 6.4 has no live regions:
// a critical notice is an alert node, which assistive tools announce.
import QtQuick
import Zelvane

Rectangle {
    id: root
    property string message
    property string title
    property int tone: 0
    property string messageKey
    property bool rightToLeft: Zds.rightToLeft
    LayoutMirroring.enabled: rightToLeft
    LayoutMirroring.childrenInherit: true
    readonly property var toneColors: Zds.theme.tone(tone)
    readonly property bool critical: tone === 4
    color: toneColors.background
    radius: 12
    implicitHeight: content.implicitHeight + 20
    Accessible.role: critical ? Accessible.AlertMessage : Accessible.Grouping
    Accessible.name: title !== "" ? title + ": " + message : message
    // A critical notice is announced when it is shown and when it changes.
    function announceIfCritical() { if (critical && visible) ZdsComponents.announce(root) }
    Component.onCompleted: announceIfCritical()
    onMessageChanged: announceIfCritical()
    onTitleChanged: announceIfCritical()
    onVisibleChanged: announceIfCritical()

    Row {
        id: content
        x: 12
        y: 10
        width: root.width - 24
        spacing: 10
        Item {
            width: 18
            height: 19
            ZdsIcon {
                y: 1
                glyph: ZdsComponents.noticeGlyph(root.tone)
                size: 18
                color: root.toneColors.foreground
            }
        }
        Column {
            width: content.width - 28
            ZdsText {
                visible: root.title !== ""
                width: parent.width
                text: root.title
                textStyle: Zds.theme.style("bodyStrong")
                color: root.toneColors.foreground
                horizontalAlignment: Text.AlignLeft
            }
            ZdsText {
                objectName: root.messageKey
                width: parent.width
                text: root.message
                textStyle: Zds.theme.style("secondary")
                color: root.toneColors.foreground
                horizontalAlignment: Text.AlignLeft
            }
        }
    }
}
