// The sheet of an asset that cannot be opened on this device, as a route of
// the root navigator: its title, why it is locked, Delete (outlined, trash)
// and, when offered, "Unlock to open" (filled, open lock); both disabled
// while busy. Closing it (its close control, Escape, the handle, a tap
// outside; never while busy) ends the route without a choice. Binds to
// VaultLockedAssetSheetController.
import QtQuick
import QtQuick.Controls
import ZdsStyle
import Zelvane

Item {
    id: root

    property QtObject controller
    property QtObject route

    objectName: "vault-locked-asset-route"

    BottomSheet {
        id: sheet
        objectName: "vault-locked-asset-sheet"
        parent: Overlay.overlay
        dim: false
        modal: true
        interactive: false
        focus: true
        closable: root.controller ? !root.controller.busy : false
        closeTexts: root.controller ? root.controller.closeTexts : ({})
        rightToLeft: root.controller ? root.controller.rightToLeft : false
        Component.onCompleted: open()
        onClosed: {
            if (root.controller)
                root.controller.dismiss();
        }

        contentItem: Column {
            objectName: "vault-locked-asset-content"
            spacing: 16
            LayoutMirroring.enabled: root.controller ? root.controller.rightToLeft : false
            LayoutMirroring.childrenInherit: true

            ZdsText {
                objectName: "vault-locked-asset-heading"
                width: sheet.availableWidth
                // The owner's own title: never read as markup.
                textFormat: Text.PlainText
                text: root.controller ? root.controller.heading : ""
                textStyle: Zds.theme.style("headline")
                horizontalAlignment: Text.AlignLeft
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            ZdsText {
                objectName: "vault-locked-asset-body"
                visible: text !== ""
                width: sheet.availableWidth
                text: root.controller ? root.controller.body : ""
                textStyle: Zds.theme.style("body")
                horizontalAlignment: Text.AlignLeft
            }
            Row {
                objectName: "vault-locked-asset-actions"
                spacing: 12
                ZdsButton {
                    objectName: "vault-locked-asset-delete"
                    label: root.controller ? root.controller.deleteLabel : ""
                    leading: "trash"
                    variant: 3
                    enabled: root.controller && !root.controller.busy
                    onActivated: root.controller.remove()
                }
                ZdsButton {
                    objectName: "vault-locked-asset-unlock"
                    visible: root.controller && root.controller.canUnlock
                    label: root.controller ? root.controller.unlockLabel : ""
                    leading: "lockOpen"
                    variant: 0
                    enabled: root.controller && !root.controller.busy
                    onActivated: root.controller.unlock()
                }
            }
        }
    }
}
