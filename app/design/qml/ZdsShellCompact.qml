// The compact shell: the owner's top bar above the page, the floating action
// at the bottom end corner and, while no on-screen keyboard is open, the
// floating dock with one slot per primary destination.
import QtQuick
import Zelvane

Item {
    id: compact
    property var scaffold
    readonly property var metrics: scaffold.dockMetrics
    readonly property double actionWidth: scaffold.floatingAction ? scaffold.floatingAction.width : 0
    readonly property double actionHeight: scaffold.floatingAction ? scaffold.floatingAction.height : 0
    readonly property var geometry: ZdsShellRules.compactShell(width, height, scaffold.insets, scaffold.rightToLeft,
                                                               metrics ? metrics.height : 64, actionWidth,
                                                               actionHeight)
    readonly property Item pageSlot: pageSlotItem
    readonly property var pageInsets: ({
            "left": scaffold.insets.left,
            "top": 0,
            "right": scaffold.insets.right,
            "bottom": geometry.pageBottomInset
        })
    readonly property Item actionParent: compact
    readonly property double actionX: geometry.actionX
    readonly property double actionY: geometry.actionY
    readonly property Item dock: dockLoader.item

    Loader {
        id: bar
        objectName: "compactBar"
        width: parent.width
        sourceComponent: compact.scaffold.compactBar
    }
    Item {
        id: pageSlotItem
        y: bar.height
        width: parent.width
        height: parent.height - bar.height
    }
    Loader {
        id: dockLoader
        active: compact.geometry.dock !== null && compact.geometry.dock !== undefined
        z: 5
        sourceComponent: ZdsDock {
            objectName: compact.scaffold.dockKey
            x: compact.geometry.dock.x
            y: compact.geometry.dock.y
            width: compact.geometry.dock.width
            height: compact.geometry.dock.height
            scaffold: compact.scaffold
            metrics: compact.metrics
        }
    }
}
