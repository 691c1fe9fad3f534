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
                                                               actionHeight, scaffold.floatingActionRestHeight)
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
    // Where a floating snack bar may lie (this shell's coordinates): below
    // the top bar, 12 px above the dock (or the keyboard) and the floating action.
    readonly property rect snackBarArea: {
        var top = bar.height;
        var inset = scaffold.snackBarInsets;
        var bottom = height - (inset ? inset.bottom : 12);
        if (actionHeight > 0)
            bottom = Math.min(bottom, geometry.actionY - 12);
        var left = scaffold.insets.left + 16;
        return Qt.rect(left, top, Math.max(0, width - left - scaffold.insets.right - 16), Math.max(0, bottom - top));
    }

    Loader {
        id: bar
        objectName: "compactBar"
        width: parent.width
        sourceComponent: compact.scaffold.compactBar
    }
    // The page ends above what floats (the action, the dock): nothing
    // covers a page control.
    Item {
        id: pageSlotItem
        y: bar.height
        width: parent.width
        height: Math.max(0, compact.geometry.pageBottom - bar.height)
        clip: true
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
