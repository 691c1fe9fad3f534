// The allocation summary on the living card: the total allocation with its
// status pill, the total and the people line, the 8 px bar (one segment per
// share, the uncoloured rest of 100 after them), each share by name, and the
// over-allocation line. The particle field shows the heirs figure with the
// shares' weights; it turns to alert when the shares exceed 100%.
import QtQuick
import Zelvane

ZdsLivingCard {
    id: card

    property var copy: ({})
    // peopleSummaryVariant
    property var summary: ({})
    readonly property var segments: summary.segments || []
    // Shares above 100% together are drawn at their share of the whole.
    readonly property double barScale: Math.max(100, totalOf(segments))

    function totalOf(list) {
        let sum = 0;
        for (const s of list)
            sum += s.percent;
        return sum;
    }

    objectName: "beneficiaries-allocation-surface"
    shape: 3            // heirs
    urgency: summary.urgency || 0
    checkInState: 0     // idle
    intensity: summary.strength !== undefined ? summary.strength : 0.4
    shares: summary.weights !== undefined ? summary.weights : null
    minContentWidth: 220

    Column {
        width: parent.width
        spacing: 12

        Row {
            spacing: 10
            ZdsText {
                objectName: "people-summary-label"
                text: card.copy.totalAllocation || ""
                textStyle: Zds.theme.style("heroLabel")
                anchors.verticalCenter: parent.verticalCenter
            }
            ZdsStatusPill {
                objectName: "people-summary-pill"
                label: card.summary.pillLabel || ""
                tone: card.summary.pillTone || 0
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        Flow {
            width: parent.width
            spacing: 12
            ZdsText {
                objectName: "people-summary-total"
                text: card.summary.totalText || ""
                textStyle: Zds.theme.style("heroFigureSmall")
                color: "white"
            }
            ZdsText {
                objectName: "people-summary-meta"
                text: card.summary.meta || ""
                textStyle: Zds.theme.style("secondary")
                color: "#FFC9C0B0"
            }
        }
        Rectangle {
            objectName: "people-summary-bar"
            width: parent.width
            height: 8
            radius: 4
            color: Qt.rgba(1, 1, 1, 0.28)
            clip: true
            Row {
                objectName: "people-summary-segments"
                height: parent.height
                Repeater {
                    model: card.segments
                    Rectangle {
                        objectName: "people-summary-segment-" + index
                        height: 8
                        width: parent.parent.width * modelData.percent / card.barScale
                        color: modelData.colour
                    }
                }
                Item {
                    objectName: "people-summary-rest"
                    height: 8
                    width: parent.parent.width * (card.summary.emptyStretch || 0) / card.barScale
                }
            }
        }
        Flow {
            width: parent.width
            spacing: 14
            Repeater {
                model: card.summary.shares || []
                ZdsText {
                    text: modelData.name + " " + modelData.percentText
                    textStyle: Zds.theme.style("secondary")
                    color: "#FFE6E2DA"
                }
            }
        }
        Text {
            objectName: "people-summary-over"
            visible: card.summary.over === true
            width: parent.width
            text: card.copy.overAllocated || ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.family: Zds.theme.style("bodyStrong").font.family
            font.pixelSize: Zds.theme.style("bodyStrong").font.pixelSize
            font.bold: true
            color: "white"
            horizontalAlignment: Text.AlignLeft
        }
    }
}
