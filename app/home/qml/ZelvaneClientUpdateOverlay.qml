// The app content under the blocking update screen. While an update is
// required the content takes no pointer input, no focus and no accessibility
// reading, and the screen stands over the whole window in a modal popup
// above every other popup, so open dialogs are covered and unreachable too:
// keys stay with the screen while it blocks. Binds to
// ZelvaneClientUpdateController.
import QtQuick
import QtQuick.Controls
import Zelvane

Item {
    id: root

    property QtObject controller
    readonly property bool blocking: controller !== null && controller.blocking
    default property alias content: holder.data

    Item {
        id: holder
        objectName: "client-update-blocked-content"
        anchors.fill: parent
        enabled: !root.blocking
        Accessible.ignored: root.blocking
        activeFocusOnTab: false
    }

    Popup {
        id: blocker
        objectName: "client-update-blocker"
        parent: Overlay.overlay
        x: 0
        y: 0
        width: parent ? parent.width : 0
        height: parent ? parent.height : 0
        padding: 0
        modal: true
        dim: false
        focus: true
        z: 1000000
        closePolicy: Popup.NoAutoClose
        visible: root.blocking
        background: null
        contentItem: FocusScope {
            id: scope
            focus: true
            // Every key ends here while blocking.
            Keys.onPressed: (event) => event.accepted = true
            Keys.onShortcutOverride: (event) => event.accepted = true
            ZelvaneClientUpdateScreen {
                anchors.fill: parent
                controller: root.controller
            }
        }
    }

    // A dialog opened or focused while blocking does not keep the focus.
    Connections {
        target: root.Window.window
        enabled: root.blocking
        function onActiveFocusItemChanged() {
            const item = root.Window.window.activeFocusItem
            let inside = false
            for (let p = item; p; p = p.parent) {
                if (p === scope) { inside = true; break }
            }
            if (!inside) scope.forceActiveFocus()
        }
    }
}
