// The asset form as the design system's modal bottom sheet: dragging never
// closes it, and while a submission runs neither the back action nor a tap
// outside does either (the model's `closable`). Holds
// VaultAssetFormSheetContent over the same VaultAssetFormSheetModel.
import QtQuick
import QtQuick.Controls
import ZdsStyle
import Zelvane

BottomSheet {
    id: sheet

    property QtObject model

    objectName: "vault-asset-form-sheet"
    modal: true
    interactive: false
    closePolicy: sheet.model && sheet.model.closable ? (Popup.CloseOnEscape | Popup.CloseOnPressOutside)
                                                     : Popup.NoAutoClose
    leftPadding: 0
    rightPadding: 0
    bottomPadding: 0
    height: parent ? Math.min(parent.height * 0.92, sheetContent.implicitHeight + topPadding + bottomPadding) : 0

    contentItem: VaultAssetFormSheetContent {
        id: sheetContent
        model: sheet.model
    }
}
