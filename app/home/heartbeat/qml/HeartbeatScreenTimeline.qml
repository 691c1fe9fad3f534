// The timeline section: one row for the last check-in with its date, a green
// pulse tile on touch density or a green check-circle icon on pointer
// density, and a success pill.
import QtQuick
import Zelvane

Column {
    id: root

    property QtObject controller
    readonly property bool rtl: controller.rightToLeft

    objectName: "heartbeat-timeline"
    spacing: 8

    ZdsSectionHeader {
        width: parent.width
        title: root.controller.timelineTitle
        rightToLeft: root.rtl
    }
    ZdsSurface {
        width: parent.width
        implicitHeight: list.implicitHeight + insetTop + insetBottom
        insetTop: 4
        insetBottom: 4

        ZdsList {
            id: list
            width: parent.width
            Repeater {
                model: root.controller.historyRows
                ZdsListRow {
                    required property var modelData
                    objectName: "heartbeat-history-row"
                    title: modelData.title
                    subtitle: modelData.date
                    rightToLeft: root.rtl
                    leading: Zds.ramp === 0 ? pulseTile : checkIcon
                    trailing: statusPill
                }
            }
        }
    }
    Component {
        id: pulseTile
        ZdsGlyphTile { glyph: "pulse"; color: Zds.theme.tone(2).foreground }
    }
    Component {
        id: checkIcon
        ZdsIcon { glyph: "checkCircle"; size: 20; color: Zds.theme.tone(2).foreground; width: 20; height: 20 }
    }
    Component {
        id: statusPill
        ZdsStatusPill { label: root.controller.historyEntryStatus; tone: 2; rightToLeft: root.rtl }
    }
}
