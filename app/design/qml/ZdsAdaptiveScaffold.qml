// The app shell: its destinations around one page at a time, in the compact
// shell with its floating dock below 900 px (or for a compact window), else in
// the side rail (medium) or the sidebar (expanded, large). It never changes
// its own selection: taps and Control + 1..9 ask the owner through `select`
// for a different index. The page and the floating action are one instance
// each, moved into whichever shell shows, so they keep their state. Floating
// snack bars of `snackBarMessenger` show over the shell, 12 px above the dock
// or the on-screen keyboard.
import QtQuick
import Zelvane
import ZdsStyle as ZdsControls

ZdsShellSelection {
    id: root
    property list<ZdsDestination> destinations
    property list<Component> pages
    property ZdsAccountSummary accountSummary: null
    property Component syncStatus: null
    property Component compactBar: null
    property Item floatingAction: null
    // Its height at rest, which the pages stay clear of: its
    // `restingHeight` when it has one (an action that grows while open),
    // else its height.
    readonly property double floatingActionRestHeight: !floatingAction ? 0
        : floatingAction.restingHeight !== undefined ? floatingAction.restingHeight : floatingAction.height
    property Component sidebarBrand: null
    property Component railBrand: null
    property Component sidebarFooter: null
    property Component railFooter: null
    property string dockKey: ""
    property string railKey: ""
    property double compactBreakpoint: 900
    // The messenger whose bars float over the pages; none shows without one.
    property ZdsSnackBarMessenger snackBarMessenger: null
    // The window's safe-area insets (none on the desktop) and the on-screen
    // keyboard's height.
    property var insets: ({
            "left": 0,
            "top": 0,
            "right": 0,
            "bottom": 0,
            "keyboard": Qt.inputMethod.visible ? Qt.inputMethod.keyboardRectangle.height : 0
        })

    readonly property bool rightToLeft: Zds.rightToLeft
    readonly property double windowWidth: Window.width > 0 ? Window.width : width
    readonly property var labels: {
        var out = [];
        for (var i = 0; i < destinations.length; ++i)
            out.push(destinations[i].label);
        return out;
    }
    readonly property var secondaryFlags: {
        var out = [];
        for (var i = 0; i < destinations.length; ++i)
            out.push(destinations[i].secondary);
        return out;
    }
    readonly property var parentIndices: {
        var out = [];
        for (var i = 0; i < destinations.length; ++i)
            out.push(destinations[i].parentIndex);
        return out;
    }
    // ZdsShellKind: 0 compact, 1 rail, 2 sidebar.
    readonly property int shellKind: ZdsShellRules.shellKind(windowWidth, Zds.textScale, compactBreakpoint)
    readonly property bool isCompact: shellKind === 0
    readonly property var dockMetrics: isCompact ? ZdsShellRules.dock(Zds.theme, labels, secondaryFlags, windowWidth,
                                                                      insets.left, insets.right, Zds.textScale,
                                                                      rightToLeft) : null
    // Where floating snack bars sit: 12 px above the keyboard or the dock;
    // null when the theme keeps its own inset.
    readonly property var snackBarInsets: ZdsShellRules.snackBarInsets(shellKind, insets,
                                                                       dockMetrics ? dockMetrics.height : 0)
    // The theme the pages get: the current one, with the snack-bar inset
    // replaced while `snackBarInsets` is defined.
    readonly property var pageTheme: snackBarTheme.theme
    readonly property ZdsRevealRegistry revealRegistry: ZdsRevealRegistry {}
    readonly property Item pageStack: stack
    readonly property Item shell: shellLoader.item
    // Where a floating snack bar may lie over the shell (its coordinates): on
    // the page, clear of the navigation, the dock and the floating action.
    readonly property rect snackBarArea: shell ? shell.snackBarArea : Qt.rect(16, 0, Math.max(0, width - 32), Math.max(0, height - 12))

    count: destinations.length
    focus: true
    activeFocusOnTab: false

    ZdsShellScope {
        objectName: "shellScope"
        anchors.fill: parent
        accountSummary: root.accountSummary
        isCompact: root.isCompact

        ZdsRevealScope {
            anchors.fill: parent
            registry: root.revealRegistry

            ZdsShimmerScope {
                anchors.fill: parent

                Rectangle {
                    objectName: "shellBackground"
                    anchors.fill: parent
                    color: root.isCompact ? "#FFF5F4F0" : "#FFEFEDE8"
                }
                ZdsSnackBarInsetTheme {
                    id: snackBarTheme
                    base: root.ZdsStyle.theme
                    inset: root.snackBarInsets
                }
                ZdsMaterialThemeScope {
                    objectName: "pageThemeScope"
                    anchors.fill: parent
                    theme: snackBarTheme.theme

                    Loader {
                        id: shellLoader
                        anchors.fill: parent
                        sourceComponent: root.shellKind === 0 ? compactShell : root.shellKind === 1 ? railShell : sidebarShell
                    }
                    Item {
                        id: holder
                        visible: false
                    }
                    ZdsControls.SnackBarHost {
                        objectName: "snackBarHost"
                        z: 20
                        messenger: root.snackBarMessenger
                        showCloseIcon: true
                    }
                }
            }
        }
    }

    // The page stack: exactly the current page, made afresh for each index.
    Item {
        id: stack
        objectName: "pageStack"
        parent: root.shell ? root.shell.pageSlot : holder
        anchors.fill: parent
        // The insets the page sees (left, top, right, bottom).
        readonly property var pageInsets: root.shell ? root.shell.pageInsets : ({
                "left": 0,
                "top": 0,
                "right": 0,
                "bottom": 0
            })
        Repeater {
            model: [root.currentIndex]
            ZdsTabActivation {
                objectName: "pageActivation"
                width: stack.width
                height: stack.height
                active: true
                Loader {
                    objectName: "page"
                    anchors.fill: parent
                    sourceComponent: root.pages[modelData] || null
                }
            }
        }
    }

    Item {
        id: actionHolder
        objectName: "floatingActionHolder"
        parent: root.shell ? root.shell.actionParent : holder
        readonly property Item action: root.floatingAction
        width: action ? action.width : 0
        height: action ? action.height : 0
        x: root.shell ? root.shell.actionX : 0
        y: root.shell ? root.shell.actionY : 0
        z: 10
        onActionChanged: if (action)
            action.parent = actionHolder
        Component.onCompleted: if (action)
            action.parent = actionHolder
    }

    Component {
        id: compactShell
        ZdsShellCompact {
            scaffold: root
        }
    }
    Component {
        id: railShell
        ZdsShellSide {
            scaffold: root
            sidebar: false
        }
    }
    Component {
        id: sidebarShell
        ZdsShellSide {
            scaffold: root
            sidebar: true
        }
    }
}
