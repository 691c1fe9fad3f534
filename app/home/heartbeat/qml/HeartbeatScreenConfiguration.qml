// The configuration section: the frequency row (calendar tile, label over the
// frequency in force, the chips 15, 30, 60 and 90 with the current one
// selected, all disabled while a change is saving) and under the chips the
// frequency feedback when there is one.
import QtQuick
import ZdsStyle
import Zelvane

Column {
    id: root

    property QtObject controller
    readonly property bool rtl: controller.rightToLeft
    LayoutMirroring.enabled: rtl
    LayoutMirroring.childrenInherit: true

    objectName: "heartbeat-configuration"
    spacing: 8

    ZdsSectionHeader {
        width: parent.width
        title: root.controller.configurationTitle
        rightToLeft: root.rtl
    }
    ZdsSurface {
        width: parent.width
        implicitHeight: rowContent.implicitHeight + insetTop + insetBottom

        Column {
            id: rowContent
            width: parent.width
            spacing: 12

            Row {
                id: frequencyRow
                width: parent.width
                spacing: 12
                ZdsGlyphTile {
                    glyph: "calendar"
                    anchors.verticalCenter: parent.verticalCenter
                }
                Column {
                    width: frequencyRow.width - 12 - 40
                    anchors.verticalCenter: parent.verticalCenter
                    ZdsText {
                        width: parent.width
                        text: root.controller.frequencyLabel
                        textStyle: Zds.theme.style("bodyStrong")
                        horizontalAlignment: Text.AlignLeft
                    }
                    ZdsText {
                        objectName: "heartbeat-frequency-value"
                        width: parent.width
                        text: root.controller.frequencyValue
                        textStyle: Zds.theme.style("secondary")
                        horizontalAlignment: Text.AlignLeft
                    }
                }
            }
            Flow {
                width: parent.width
                spacing: 8
                Repeater {
                    model: [15, 30, 60, 90]
                    Chip {
                        required property int modelData
                        objectName: "heartbeat-frequency-" + modelData
                        text: String(modelData)
                        checkable: false
                        checked: root.controller.frequencyDays === modelData
                        enabled: root.controller.frequencyChipsEnabled
                        onClicked: root.controller.selectFrequency(modelData)
                    }
                }
            }
            HeartbeatScreenNotice {
                objectName: root.controller.frequencyFeedback === 3 ? "heartbeat-frequency-locked"
                                                                    : "heartbeat-frequency-feedback"
                visible: root.controller.frequencyFeedback !== 0
                width: parent.width
                message: root.controller.frequencyFeedbackText
                tone: root.controller.frequencyFeedbackTone
                glyph: root.controller.frequencyFeedbackGlyph
                announced: root.controller.frequencyFeedbackAnnounced
                rightToLeft: root.rtl
            }
        }
    }
}
