// The vault destination's page: the screen's view over the page controller
// (VaultScreenPage) the shell's factory made.
import QtQuick
import Zelvane

VaultScreenView {
    id: root
    property QtObject controller
    property QtObject shell

    presentation: controller ? controller.presentation : null
    notices: controller && controller.screen ? controller.screen.notices : []
    exportAvailable: controller && controller.screen ? controller.screen.exportAvailable : false
    exportBusy: controller && controller.screen ? controller.screen.exportBusy : false
    exportProgress: controller && controller.screen ? controller.screen.exportProgress : 0

    onCategorySelected: category => root.controller.screen.selectCategory(category)
    onCategoryRowTapped: category => root.controller.screen.toggleCategory(category)
    onAssetOpened: assetIndex => root.controller.openAsset(assetIndex)
    onAssetManaged: assetIndex => root.controller.manageAsset(assetIndex)
    onNewAssetRequested: root.controller.newAsset()
    onExportRequested: root.controller.exportVault()
    onNoticeActionTriggered: action => root.controller.screen.runNoticeAction(action)
}
