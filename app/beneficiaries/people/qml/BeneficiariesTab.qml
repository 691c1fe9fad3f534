// The people destination of the home shell: one scrolling list, wide from
// 820 px (side padding 28, else 20). The header; wide, the featured
// beneficiary's hero card and the grid of the others (or, without anybody,
// the summary card and the grid's empty state); narrow, the summary card and
// the list (or the empty state); last, the add button. Binds to a
// BeneficiariesTabController.
import QtQuick
import Zelvane

Flickable {
    id: root

    property QtObject controller
    property QtObject shell

    readonly property var copy: controller ? controller.copy : ({})
    // Read again at every change of the rows as well as of the width.
    readonly property var layout: controller && controller.rows.length >= 0 ? controller.layout(width) : ({})
    readonly property double margin: layout.sidePadding || 20

    objectName: "beneficiaries-tab"
    contentWidth: width
    contentHeight: page.implicitHeight + 20 + 28
    flickableDirection: Flickable.VerticalFlick
    boundsBehavior: Flickable.StopAtBounds
    clip: true
    LayoutMirroring.enabled: controller ? controller.rightToLeft : false
    LayoutMirroring.childrenInherit: true

    Column {
        id: page
        objectName: "beneficiaries-tab-page"
        x: root.margin
        y: 20
        width: Math.max(0, root.width - 2 * root.margin)
        spacing: 16

        Column {
            objectName: "people-header"
            width: parent.width
            spacing: 4
            ZdsEyebrow {
                objectName: "people-circle-label"
                width: parent.width
                text: root.copy.circleLabel || ""
                horizontalAlignment: Text.AlignLeft
            }
            ZdsText {
                objectName: "people-title"
                width: parent.width
                text: root.copy.title || ""
                textStyle: Zds.theme.style("headline")
                horizontalAlignment: Text.AlignLeft
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            ZdsText {
                width: parent.width
                text: root.copy.subtitle || ""
                textStyle: Zds.theme.style("secondary")
                horizontalAlignment: Text.AlignLeft
            }
        }

        PeopleHeroCard {
            visible: root.layout.heroCard === true
            width: parent.width
            copy: root.copy
            row: root.controller && root.controller.hasFeatured ? root.controller.featured : ({})
            onOpened: root.controller.openDetail(row.index)
            onPreviewRequested: root.controller.openPreview(row.index)
        }
        PeopleSummaryCard {
            visible: root.layout.summaryCard === true
            width: parent.width
            copy: root.copy
            summary: root.controller ? root.controller.summary : ({})
        }
        PeopleGridSection {
            visible: root.layout.gridSection === true
            width: parent.width
            controller: root.controller
            copy: root.copy
            rows: root.controller ? (root.controller.hasFeatured ? root.controller.desktopRows : root.controller.rows) : []
            peopleCount: root.controller ? root.controller.peopleCount : 0
            meta: root.controller ? root.controller.desktopMeta : ""
            onOpened: rowIndex => root.controller.openDetail(rowIndex)
        }
        PeopleListSection {
            visible: root.layout.listSection === true
            width: parent.width
            copy: root.copy
            rows: root.controller ? root.controller.rows : []
            onOpened: rowIndex => root.controller.openDetail(rowIndex)
            onPreviewRequested: rowIndex => root.controller.openPreview(rowIndex)
        }
        PeopleEmptyState {
            visible: root.layout.emptyState === true && root.layout.wide !== true
            width: parent.width
            copy: root.copy
        }
        PeopleActionButton {
            objectName: "people-add-beneficiary"
            anchors.horizontalCenter: parent.horizontalCenter
            maxWidth: parent.width
            label: root.copy.addBeneficiary || ""
            glyph: "userPlus"
            look: "outlined"
            onActivated: root.controller.addBeneficiary()
        }
    }
}
