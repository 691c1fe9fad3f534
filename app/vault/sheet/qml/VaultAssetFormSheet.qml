// The asset form as the design system's modal bottom sheet: its close
// control, Escape, the handle and a tap outside close it, asking first when
// the owner typed something (the idea or a detail), and nothing closes it
// while a submission runs (the model's `closable`). Holds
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
    closable: sheet.model ? sheet.model.closable : false
    typedInput: sheetContent.typedInput
    closeTexts: sheet.model ? sheet.model.closeTexts : ({})
    rightToLeft: sheet.model ? sheet.model.rightToLeft : false
    leftPadding: 0
    rightPadding: 0
    bottomPadding: 0
    height: parent ? Math.min(parent.height * 0.92, sheetContent.implicitHeight + topPadding + bottomPadding) : 0

    contentItem: VaultAssetFormSheetContent {
        id: sheetContent
        model: sheet.model
    }
}
