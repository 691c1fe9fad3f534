// The floating dock: a white pill with one slot per primary destination and
// the gold filament sliding along its top edge over the selected slot. In a
// right-to-left locale the slots run from the right.
import QtQuick
import Zelvane

Item {
    id: dock
    property var scaffold
    property var metrics
    readonly property var indices: metrics ? metrics.indices : []
    readonly property int slots: indices.length
    readonly property bool rightToLeft: scaffold.rightToLeft
    readonly property int selectedDestination: ZdsShellRules.selectedDockDestination(scaffold.currentIndex,
                                                                                     scaffold.secondaryFlags,
                                                                                     scaffold.parentIndices)
    readonly property int selectedSlot: indices.indexOf(selectedDestination)
    readonly property double innerWidth: Math.max(0, width - 8)
    readonly property double slotWidth: slots > 0 ? innerWidth / slots : 0

    ZdsSurfaceCanvas {
        x: -overhang
        y: -overhang
        width: dock.width + 2 * overhang
        height: dock.height + 2 * overhang
        elevation: 2
        radius: dock.height / 2
    }
    Item {
        id: inner
        objectName: "dockInner"
        x: 4
        width: dock.innerWidth
        height: dock.height
        Repeater {
            model: dock.indices
            ZdsDockItem {
                required property int index
                required property var modelData
                destination: dock.scaffold.destinations[modelData]
                x: (dock.rightToLeft ? dock.slots - 1 - index : index) * dock.slotWidth
                width: dock.slotWidth
                height: inner.height
                selected: modelData === dock.selectedDestination
                labelSize: dock.metrics.labelSize
                lines: dock.metrics.lines
                rightToLeft: dock.rightToLeft
                onActivated: dock.scaffold.requestSelect(modelData)
            }
        }
        ZdsShellFilament {
            objectName: "dockFilament"
            anchors.fill: parent
            visible: dock.selectedSlot >= 0
            vertical: false
            crossOffset: 3
            length: 20
            target: dock.selectedSlot >= 0 ? ZdsShellRules.dockFilamentPosition(dock.selectedSlot, dock.slots,
                                                                                  dock.innerWidth,
                                                                                  dock.rightToLeft) : 0
            z: 2
        }
    }
}
