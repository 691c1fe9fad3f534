// The heartbeat screen: one scrolling page of the eyebrow, the title and the
// subtitle, the level-2 check-in prompt when it is shown, then the content.
// From 820 px of content width on, the content is two columns (5:4): the hero
// card and the check-in feedback on the start side, the timeline (when it has
// a row) above the configuration on the end side. Narrower, it is one column
// of the hero card, the feedback and the configuration, without a timeline.
// Binds to HeartbeatScreenController.
import QtQuick
import Zelvane

Flickable {
    id: root

    property QtObject controller
    readonly property bool rtl: controller.rightToLeft
    LayoutMirroring.enabled: rtl
    LayoutMirroring.childrenInherit: true
    readonly property double padding: 24
    readonly property double contentWidth: Math.max(0, width - 2 * padding)
    readonly property bool twoColumns: controller.twoColumns(contentWidth)
    readonly property double startWidth: twoColumns ? (contentWidth - 24) * 5 / 9 : contentWidth
    readonly property double endWidth: twoColumns ? contentWidth - 24 - startWidth : contentWidth
    readonly property bool timelineShown: twoColumns && controller.historyRows.length > 0

    objectName: "heartbeat-screen"
    contentHeight: page.implicitHeight + 2 * padding
    boundsBehavior: Flickable.StopAtBounds
    clip: true

    Column {
        id: page
        x: root.padding
        y: root.padding
        width: root.contentWidth
        spacing: 16

        Column {
            width: parent.width
            spacing: 6
            ZdsEyebrow {
                objectName: "heartbeat-eyebrow"
                width: parent.width
                text: root.controller.eyebrow
                horizontalAlignment: Text.AlignLeft
            }
            ZdsText {
                objectName: "heartbeat-title"
                width: parent.width
                text: root.controller.title
                textStyle: Zds.theme.style("headline")
                horizontalAlignment: Text.AlignLeft
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            ZdsText {
                objectName: "heartbeat-subtitle"
                width: parent.width
                text: root.controller.subtitle
                textStyle: Zds.theme.style("body")
                horizontalAlignment: Text.AlignLeft
            }
        }

        HeartbeatScreenLevel2Prompt {
            visible: root.controller.showLevel2Prompt
            width: parent.width
            controller: root.controller
        }

        Item {
            id: content
            objectName: "heartbeat-content"
            width: parent.width
            height: root.twoColumns ? Math.max(startColumn.implicitHeight, endColumn.implicitHeight)
                                    : startColumn.implicitHeight + 16 + endColumn.implicitHeight

            Column {
                id: startColumn
                objectName: "heartbeat-start-column"
                width: root.startWidth
                x: root.twoColumns && root.rtl ? content.width - width : 0
                spacing: 16

                HeartbeatScreenHeroCard {
                    width: parent.width
                    controller: root.controller
                }
                HeartbeatScreenNotice {
                    objectName: root.controller.feedback === 4 ? "heartbeat-z7-outcome" : "heartbeat-feedback"
                    visible: root.controller.feedback !== 0
                    width: parent.width
                    message: root.controller.feedbackText
                    tone: root.controller.feedbackTone
                    glyph: root.controller.feedbackGlyph
                    announced: root.controller.feedbackAnnounced
                    rightToLeft: root.rtl
                }
                ZdsButton {
                    objectName: "heartbeat-z7-restore-action"
                    visible: root.controller.showRestoreAction
                    variant: 0
                    label: root.controller.restoreActionLabel
                    enabled: root.controller.checkInEnabled
                    rightToLeft: root.rtl
                    anchors.left: parent.left
                    onActivated: root.controller.recordHeartbeat()
                }
            }

            Column {
                id: endColumn
                objectName: "heartbeat-end-column"
                width: root.endWidth
                x: !root.twoColumns ? 0 : (root.rtl ? 0 : content.width - width)
                y: root.twoColumns ? 0 : startColumn.implicitHeight + 16
                spacing: 16

                HeartbeatScreenTimeline {
                    visible: root.timelineShown
                    width: parent.width
                    controller: root.controller
                }
                HeartbeatScreenConfiguration {
                    width: parent.width
                    controller: root.controller
                }
            }
        }
    }
}
