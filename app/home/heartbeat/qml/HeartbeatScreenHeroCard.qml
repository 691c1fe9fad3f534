// The hero card of the heartbeat screen. Without a check-in, or without both
// dates, it is the compact card (shield mark, dimmed without a check-in): the
// pill and the summary when a check-in exists, the headline, the next
// check-in and the button. Otherwise the segment ring (the part of the
// interval still ahead) with the next check-in in its centre stands beside
// the column, or above it, centred, when the card is too narrow; the column
// holds the pill, the headline, the last check-in and the button.
import QtQuick
import Zelvane

ZdsLivingCard {
    id: card

    property QtObject controller
    readonly property bool rtl: controller.rightToLeft
    LayoutMirroring.enabled: rtl
    LayoutMirroring.childrenInherit: true
    readonly property double diameter: controller.ringDiameter(Zds.ramp === 1, Zds.textScale)
    readonly property double innerWidth: width - 2 * padding
    readonly property bool ringBeside: controller.ringBeside(innerWidth, diameter, Zds.textScale)

    objectName: "heartbeat-hero-card"
    compact: !controller.showsRing
    shape: controller.particleShape
    intensity: controller.particleIntensity
    checkInState: controller.heroCheckInState
    announcement: controller.checkInRecordedText
    trailingMark: compact
    minContentWidth: 180
    markAnchor: controller.showsRing ? ring : null
    markExtent: controller.showsRing ? diameter + 36 : -1

    Item {
        width: parent.width
        height: controller.showsRing ? ringLayout.height : compactColumn.implicitHeight

        Column {
            id: compactColumn
            objectName: "heartbeat-hero-compact"
            visible: !card.controller.showsRing
            width: parent.width
            spacing: 12

            ZdsStatusPill {
                objectName: "heartbeat-hero-pill"
                visible: card.controller.hasLastCheckIn
                anchors.left: parent.left
                label: card.controller.completedLabel
                tone: 2
                rightToLeft: card.rtl
            }
            ZdsText {
                objectName: "heartbeat-hero-headline"
                width: parent.width
                text: card.controller.headline
                textStyle: Zds.theme.style("title")
                color: "white"
                horizontalAlignment: Text.AlignLeft
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            ZdsText {
                objectName: "heartbeat-hero-summary"
                visible: card.controller.hasLastCheckIn
                width: parent.width
                text: card.controller.summary
                textStyle: Zds.theme.style("body")
                color: "#FFC9C0B0"
                horizontalAlignment: Text.AlignLeft
            }
            HeartbeatScreenFact {
                objectName: "heartbeat-hero-next"
                width: parent.width
                label: card.controller.nextCheckInLabel
                value: card.controller.nextCheckInText
                rightToLeft: card.rtl
            }
            HeartbeatScreenCheckInButton {
                controller: card.controller
                anchors.left: parent.left
            }
        }

        Item {
            id: ringLayout
            visible: card.controller.showsRing
            width: parent.width
            height: card.ringBeside ? Math.max(card.diameter, ringColumn.implicitHeight)
                                    : card.diameter + 20 + ringColumn.implicitHeight

            ZdsSegmentRing {
                id: ring
                objectName: "heartbeat-ring"
                size: card.diameter
                total: card.controller.ringTotal
                lit: card.controller.ringLit
                checkInState: card.controller.heroCheckInState
                x: !card.ringBeside ? (ringLayout.width - width) / 2 : (card.rtl ? ringLayout.width - width : 0)
                y: card.ringBeside ? (ringLayout.height - height) / 2 : 0

                Column {
                    anchors.centerIn: parent
                    width: parent.width
                    spacing: 2
                    ZdsText {
                        width: parent.width
                        text: card.controller.nextCheckInLabel
                        textStyle: Zds.theme.style("heroLabel")
                        horizontalAlignment: Text.AlignHCenter
                    }
                    ZdsText {
                        objectName: "heartbeat-ring-next"
                        width: parent.width
                        text: card.controller.nextCheckInText
                        textStyle: Zds.theme.style("bodyStrong")
                        color: "white"
                        horizontalAlignment: Text.AlignHCenter
                    }
                }
            }

            Column {
                id: ringColumn
                objectName: "heartbeat-hero-column"
                readonly property double besideWidth: ringLayout.width - card.diameter - 58
                width: card.ringBeside ? besideWidth : ringLayout.width
                x: !card.ringBeside ? 0 : (card.rtl ? 0 : ringLayout.width - width)
                y: card.ringBeside ? (ringLayout.height - implicitHeight) / 2 : card.diameter + 20
                spacing: 12

                ZdsStatusPill {
                    anchors.left: parent.left
                    label: card.controller.completedLabel
                    tone: 2
                    rightToLeft: card.rtl
                }
                ZdsText {
                    objectName: "heartbeat-hero-ring-headline"
                    width: parent.width
                    text: card.controller.healthyHeadline
                    textStyle: Zds.theme.style("title")
                    color: "white"
                    horizontalAlignment: Text.AlignLeft
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                HeartbeatScreenFact {
                    objectName: "heartbeat-hero-last"
                    width: parent.width
                    label: card.controller.lastCheckInLabel
                    value: card.controller.lastCheckInText
                    rightToLeft: card.rtl
                }
                HeartbeatScreenCheckInButton {
                    controller: card.controller
                    anchors.left: parent.left
                }
            }
        }
    }
}
