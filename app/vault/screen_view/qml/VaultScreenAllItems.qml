// The desktop "All assets" surface: the toolbar (title line, Export and New
// asset, the filter chips wrapping onto further lines where one line does not
// hold them, so no chip is ever cut at the edge) with a hairline below, then
// the table, at least 880 px wide and scrolling sideways when narrower; its
// header band in the header tint, then every filtered asset, the last first.
import QtQuick
import Zelvane

ZdsSurface {
    id: root

    property QtObject presentation
    readonly property var copy: presentation ? presentation.copy : ({})
    readonly property bool rightToLeft: presentation ? presentation.rightToLeft : false
    signal categorySelected(int category)
    signal assetOpened(int assetIndex)
    signal assetManaged(int assetIndex)
    signal newAssetRequested()
    signal exportRequested()
    property bool exportAvailable: true
    // An export runs, and its share done (0 to 1).
    property bool exportBusy: false
    property double exportProgress: 0

    objectName: "vault-all-items"
    elevation: 1
    insetLeft: 0
    insetRight: 0
    insetTop: 0
    insetBottom: 0
    implicitHeight: toolbar.height + tableScroll.height

    Item {
        id: toolbar
        objectName: "vault-all-items-toolbar"
        width: root.width
        height: toolbarColumn.implicitHeight + 32 + 1
        readonly property bool stacked: root.presentation ? root.presentation.toolbarStacked(width) : true

        Column {
            id: toolbarColumn
            x: 16
            y: 16
            width: toolbar.width - 32
            spacing: 12

            Item {
                id: titleLine
                objectName: "vault-toolbar-title-line"
                width: parent.width
                height: toolbar.stacked ? title.implicitHeight + 12 + buttons.height
                                        : Math.max(title.implicitHeight, buttons.height)
                ZdsText {
                    id: title
                    objectName: "vault-toolbar-title"
                    anchors.left: parent.left
                    width: toolbar.stacked ? parent.width : parent.width - buttons.width - 16
                    y: toolbar.stacked ? 0 : (titleLine.height - implicitHeight) / 2
                    text: root.copy.allAssetsTitle || ""
                    textStyle: Zds.theme.style("sectionTitle")
                    horizontalAlignment: Text.AlignLeft
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Flow {
                    id: buttons
                    objectName: "vault-toolbar-buttons"
                    readonly property double natural: (exportButton.visible ? exportButton.naturalWidth + 10 : 0) + newButton.naturalWidth
                    width: toolbar.stacked ? parent.width : Math.min(natural, parent.width * 0.6)
                    y: toolbar.stacked ? title.implicitHeight + 12 : 0
                    anchors.right: parent.right
                    spacing: 10
                    // Stacked: the full width, wrapped from the start edge; else
                    // as wide as the buttons at the end edge of the title's line.
                    VaultScreenActionButton {
                        id: exportButton
                        objectName: "vault-toolbar-export"
                        maxWidth: buttons.width
                        visible: root.exportAvailable
                        enabled: !root.exportBusy
                        busy: root.exportBusy
                        progress: root.exportProgress
                        label: root.copy.exportAction || ""
                        glyph: "external"
                        look: "outlined"
                        onActivated: root.exportRequested()
                    }
                    VaultScreenActionButton {
                        id: newButton
                        objectName: "vault-toolbar-new"
                        maxWidth: buttons.width
                        label: root.copy.newAssetAction || ""
                        glyph: "plus"
                        look: "filled"
                        onActivated: root.newAssetRequested()
                    }
                }
            }

            // From the start edge (the right one in a right-to-left layout,
            // which the inherited mirroring gives the Flow).
            Flow {
                id: chips
                objectName: "vault-filter-chips"
                width: parent.width
                spacing: 8
                Repeater {
                    model: root.presentation ? root.presentation.chips : []
                    VaultScreenFilterChip {
                        objectName: "vault-filter-chip-" + modelData.category
                        label: modelData.label
                        selected: modelData.selected
                        maxWidth: chips.width
                        onTapped: root.categorySelected(modelData.category)
                    }
                }
            }
        }
        ZdsHairline {
            y: toolbar.height - 1
            width: toolbar.width
        }
    }

    Flickable {
        id: tableScroll
        objectName: "vault-table-scroll"
        y: toolbar.height
        width: root.width
        height: table.height
        contentWidth: table.width
        contentHeight: table.height
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        interactive: contentWidth > width
        clip: true
        // A right-to-left table starts scrolled to its start edge, the right.
        function showStart() { contentX = root.rightToLeft ? Math.max(0, contentWidth - width) : 0 }
        onContentWidthChanged: showStart()
        onWidthChanged: showStart()
        Component.onCompleted: showStart()

        Column {
            id: table
            objectName: "vault-table"
            width: root.presentation ? root.presentation.tableWidth(tableScroll.width) : 880

            Rectangle {
                id: header
                objectName: "vault-table-header"
                width: table.width
                height: 40
                color: "#FFF5F4F0"
                readonly property double unit: (width - 32) / 10
                Row {
                    x: 16
                    width: parent.width - 32
                    height: parent.height
                    Repeater {
                        model: [
                            { "key": "name", "text": root.copy.nameColumn || "", "flex": 3 },
                            { "key": "category", "text": root.copy.categoryColumn || "", "flex": 2 },
                            { "key": "beneficiary", "text": root.copy.beneficiaryColumn || "", "flex": 2 },
                            { "key": "updated", "text": root.copy.updatedColumn || "", "flex": 2 },
                            { "key": "status", "text": root.copy.statusColumn || "", "flex": 1 }
                        ]
                        Item {
                            objectName: "vault-table-header-" + modelData.key
                            width: header.unit * modelData.flex
                            height: header.height
                            ZdsText {
                                anchors.left: parent.left
                                anchors.right: parent.right
                                anchors.rightMargin: 12
                                anchors.verticalCenter: parent.verticalCenter
                                text: modelData.text
                                textStyle: Zds.theme.style("label")
                                wrapMode: Text.NoWrap
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                horizontalAlignment: Text.AlignLeft
                            }
                        }
                    }
                }
                ZdsHairline {
                    y: header.height - 1
                    width: header.width
                }
            }
            Repeater {
                id: tableRepeater
                model: root.presentation ? root.presentation.tableRows : []
                VaultScreenTableRow {
                    width: table.width
                    row: modelData
                    copy: root.copy
                    last: index === tableRepeater.count - 1
                    onOpened: function(assetIndex) { root.assetOpened(assetIndex) }
                    onManaged: function(assetIndex) { root.assetManaged(assetIndex) }
                }
            }
        }
    }
}
