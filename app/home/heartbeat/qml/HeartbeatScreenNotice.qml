// One notice of the heartbeat screen: a glyph (a small spinner when it has
// none) and the text on the tone's background. A notice marked announced or
// of the critical tone is an alert node; Qt 6.4 has no live regions, so it
// sends the nearest accessibility event when it shows or its text changes.
import QtQuick
import ZdsStyle
import Zelvane

Rectangle {
    id: root

    property string message
    property int tone: 0
    property string glyph
    property bool announced: false
    property bool rightToLeft: false
    LayoutMirroring.enabled: rightToLeft
    LayoutMirroring.childrenInherit: true
    readonly property var toneColors: Zds.theme.tone(tone)
    readonly property bool live: announced || tone === 4

    color: toneColors.background
    radius: 12
    implicitHeight: content.implicitHeight + 20
    Accessible.role: live ? Accessible.AlertMessage : Accessible.StaticText
    Accessible.name: message

    // Once per change, after every binding of the change has settled.
    function announceIfLive() { Qt.callLater(root._announceNow) }
    function _announceNow() { if (live && visible && message !== "") ZdsComponents.announce(root) }
    Component.onCompleted: announceIfLive()
    onMessageChanged: announceIfLive()
    onVisibleChanged: announceIfLive()
    onLiveChanged: announceIfLive()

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
                objectName: "noticeGlyph"
                visible: root.glyph !== ""
                y: 1
                glyph: root.glyph !== "" ? root.glyph : "info"
                size: 18
                color: root.toneColors.foreground
            }
            BusyIndicator {
                objectName: "noticeSpinner"
                visible: root.glyph === ""
                running: visible
                y: 1
                width: 18
                height: 18
            }
        }
        ZdsText {
            objectName: "noticeText"
            width: content.width - 28
            text: root.message
            textStyle: Zds.theme.style("secondary")
            color: root.toneColors.foreground
            horizontalAlignment: Text.AlignLeft
            Accessible.ignored: true
        }
    }
}
