// An asset's detail sheet as a route of the root navigator: the bottom sheet
// opens over the window as soon as the route shows (the navigator's popup
// already dims what lies beneath); closing it (its close control, Escape,
// the handle, a tap outside; never while busy; asking first once the title or
// the value was edited) ends the route without a choice. Binds to
// VaultAssetDetailSheetController.
import QtQuick
import QtQuick.Controls
import ZdsStyle
import Zelvane

Item {
    id: root

    property QtObject controller
    property QtObject route

    objectName: "vault-asset-detail-route"

    BottomSheet {
        id: sheet
        objectName: "vault-asset-detail-sheet"
        parent: Overlay.overlay
        dim: false
        modal: true
        interactive: false
        focus: true
        closable: root.controller ? !root.controller.busy : false
        typedInput: root.controller ? root.controller.typedInput : false
        closeTexts: root.controller ? root.controller.closeTexts : ({})
        rightToLeft: root.controller ? root.controller.rightToLeft : false
        leftPadding: 0
        rightPadding: 0
        bottomPadding: 0
        height: parent ? Math.min(parent.height * 0.92, content.implicitHeight + topPadding + bottomPadding) : 0
        Component.onCompleted: open()
        onClosed: {
            if (root.controller)
                root.controller.dismiss();
        }

        contentItem: VaultAssetDetailSheetContent {
            id: content
            controller: root.controller
        }
    }
}
