// The vault screen's body: one vertically scrolling list, desktop from 760 px
// of width, compact below. Desktop: the header with the export button, the
// overview (four metrics), the notices, then the empty state or the
// all-items table. Compact: the heading, the overview (two metrics), the
// notices, then the empty state or the categories, the recent assets and the
// new-asset button. Binds to a VaultScreenPresentation; the screen handles
// the signals (it keeps the selected category and feeds it back).
import QtQuick
import Zelvane

Flickable {
    id: root

    property QtObject presentation
    // {key, icon, tone: "info" | "warning" | "critical", text, actions: [{key, label, style, enabled, action}]}
    property var notices: []

    signal categorySelected(int category)      // -1: all categories
    signal categoryRowTapped(int category)     // a compact category row
    signal assetOpened(int assetIndex)
    signal assetManaged(int assetIndex)
    signal newAssetRequested()
    signal exportRequested()
    // Whether the export buttons show (the page offers the export).
    property bool exportAvailable: true
    // An export runs (its buttons are disabled and show its progress), and
    // its share done (0 to 1).
    property bool exportBusy: false
    property double exportProgress: 0
    signal noticeActionTriggered(string action)

    readonly property bool desktop: presentation ? presentation.isDesktop(width) : false
    readonly property bool empty: presentation ? presentation.isEmpty : true
    readonly property var copy: presentation ? presentation.copy : ({})
    readonly property double margin: desktop ? 28 : 20

    objectName: "vault-screen"
    contentWidth: width
    contentHeight: page.implicitHeight + 48
    flickableDirection: Flickable.VerticalFlick
    boundsBehavior: Flickable.StopAtBounds
    clip: true
    LayoutMirroring.enabled: presentation ? presentation.rightToLeft : false
    LayoutMirroring.childrenInherit: true

    Column {
        id: page
        objectName: "vault-screen-page"
        x: root.margin
        y: 24
        width: Math.max(0, root.width - 2 * root.margin)
        spacing: 16

        VaultScreenHeading {
            objectName: "vault-heading"
            visible: !root.desktop
            width: parent.width
            copy: root.copy
        }
        VaultScreenDesktopHeader {
            visible: root.desktop
            width: parent.width
            presentation: root.presentation
            exportAvailable: root.exportAvailable
            exportBusy: root.exportBusy
            exportProgress: root.exportProgress
            onExportRequested: root.exportRequested()
        }
        VaultScreenOverviewCard {
            width: parent.width
            presentation: root.presentation
            desktop: root.desktop
        }
        Repeater {
            model: root.notices
            VaultScreenNotice {
                width: page.width
                notice: modelData
                onActionTriggered: function(action) { root.noticeActionTriggered(action) }
            }
        }
        VaultScreenEmptyState {
            visible: root.empty
            width: parent.width
            copy: root.copy
            onAddRequested: root.newAssetRequested()
        }

        // Compact: the categories, the recent assets and the new-asset button.
        Column {
            objectName: "vault-categories-section"
            visible: !root.desktop && !root.empty
            width: parent.width
            ZdsSectionHeader {
                title: root.copy.categoriesTitle || ""
            }
            ZdsSurface {
                width: parent.width
                elevation: 1
                insetLeft: 0
                insetRight: 0
                insetTop: 4
                insetBottom: 4
                implicitHeight: categoryList.implicitHeight + insetTop + insetBottom
                ZdsList {
                    id: categoryList
                    width: parent.width
                    Repeater {
                        model: root.presentation ? root.presentation.categoryRows : []
                        VaultScreenCategoryRow {
                            row: modelData
                            onTapped: function(category) { root.categoryRowTapped(category) }
                        }
                    }
                }
            }
        }
        Column {
            id: recentSection
            objectName: "vault-recent-section"
            visible: !root.desktop && !root.empty
            width: parent.width
            readonly property var rows: root.presentation ? root.presentation.recentRows : []
            ZdsSectionHeader {
                title: root.copy.recentTitle || ""
            }
            ZdsSurface {
                objectName: "vault-recent-list"
                visible: recentSection.rows.length > 0
                width: parent.width
                elevation: 1
                insetLeft: 0
                insetRight: 0
                insetTop: 4
                insetBottom: 4
                implicitHeight: recentList.implicitHeight + insetTop + insetBottom
                ZdsList {
                    id: recentList
                    width: parent.width
                    Repeater {
                        model: recentSection.rows
                        VaultScreenAssetRow {
                            row: modelData
                            copy: root.copy
                            onOpened: function(assetIndex) { root.assetOpened(assetIndex) }
                            onManaged: function(assetIndex) { root.assetManaged(assetIndex) }
                        }
                    }
                }
            }
        }
        VaultScreenActionButton {
            objectName: "vault-compact-new-asset"
            visible: !root.desktop && !root.empty
            anchors.horizontalCenter: parent.horizontalCenter
            maxWidth: parent.width
            label: root.copy.addElement || ""
            glyph: "plus"
            glyphSize: 18
            look: "outlined"
            onActivated: root.newAssetRequested()
        }

        // Desktop: the all-items surface.
        VaultScreenAllItems {
            visible: root.desktop && !root.empty
            width: parent.width
            presentation: root.presentation
            onCategorySelected: function(category) { root.categorySelected(category) }
            onAssetOpened: function(assetIndex) { root.assetOpened(assetIndex) }
            onAssetManaged: function(assetIndex) { root.assetManaged(assetIndex) }
            onNewAssetRequested: root.newAssetRequested()
            exportAvailable: root.exportAvailable
            exportBusy: root.exportBusy
            exportProgress: root.exportProgress
            onExportRequested: root.exportRequested()
        }
    }
}
