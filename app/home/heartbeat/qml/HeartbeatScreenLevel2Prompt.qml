// The level-2 check-in prompt: an info banner with the info glyph, the text
// and a close button.
import QtQuick
import Zelvane

Rectangle {
    id: root

    property QtObject controller
    readonly property bool rtl: controller.rightToLeft
    LayoutMirroring.enabled: rtl
    LayoutMirroring.childrenInherit: true
    readonly property var toneColors: Zds.theme.tone(5)

    objectName: "heartbeat-level2-checkin-prompt"
    color: toneColors.background
    radius: 12
    implicitHeight: Math.max(content.implicitHeight, close.height) + 20
    Accessible.role: Accessible.Grouping
    Accessible.name: controller.level2PromptText

    Row {
        id: content
        x: 12
        y: 10
        width: root.width - 24
        spacing: 10
        ZdsIcon {
            glyph: "info"
            size: 18
            width: 18
            height: 18
            color: root.toneColors.foreground
        }
        ZdsText {
            objectName: "heartbeat-level2-checkin-prompt-text"
            width: content.width - 28 - close.width - 10
            text: root.controller.level2PromptText
            textStyle: Zds.theme.style("secondary")
            color: root.toneColors.foreground
            horizontalAlignment: Text.AlignLeft
        }
        ZdsIconButton {
            id: close
            objectName: "heartbeat-level2-checkin-prompt-dismiss"
            glyph: "close"
            tooltip: root.controller.closeLabel
            onActivated: root.controller.dismissLevel2CheckInPrompt()
        }
    }
}
