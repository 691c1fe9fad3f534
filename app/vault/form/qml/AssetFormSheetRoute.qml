// The asset form's sheet as a route of the root navigator: the bottom sheet
// opens over the window as soon as the route shows (the navigator's popup
// already dims what lies beneath, so the sheet itself does not dim again);
// closing it ends the route without a result.
import QtQuick
import QtQuick.Controls
import Zelvane

Item {
    id: root

    property QtObject controller
    property QtObject route

    objectName: "vault-asset-form-route"

    VaultAssetFormSheet {
        id: sheet
        parent: Overlay.overlay
        dim: false
        // The sheet takes the keyboard (its close guard answers Escape).
        focus: true
        model: root.controller ? root.controller.sheet : null
        Component.onCompleted: open()
        onClosed: {
            if (root.controller)
                root.controller.dismiss();
        }
    }
}
