// The package preview page of one beneficiary: a back button and the title
// above a scrolling list padded 20 with the heading, five cards (assigned
// items, release safeguards, the delivery e-mail, the releasable attachments,
// the personal message) and the footnote in small type. It binds to a
// BeneficiaryPackagePreviewController; the back button finishes its route.
import QtQuick
import QtQuick.Controls
import Zelvane

Rectangle {
    id: root
    property QtObject controller
    property QtObject route
    color: ZdsStyle.theme.general.scaffoldBackground
    LayoutMirroring.enabled: Zds.rightToLeft
    LayoutMirroring.childrenInherit: true

    Item {
        id: bar
        objectName: "previewBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 56
        ZdsIconButton {
            id: back
            objectName: "previewBack"
            anchors.left: parent.left
            anchors.leftMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            glyph: "arrowRight"
            rotation: 180
            tooltip: root.controller ? root.controller.backLabel : ""
            onActivated: if (root.route) root.route.finish()
        }
        ZdsText {
            objectName: "previewTitle"
            anchors.left: back.right
            anchors.leftMargin: 8
            anchors.right: parent.right
            anchors.rightMargin: 20
            anchors.verticalCenter: parent.verticalCenter
            text: root.controller ? root.controller.title : ""
            textStyle: Zds.theme.style("title")
            horizontalAlignment: Text.AlignLeft
            fit: true
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
    }

    Flickable {
        id: list
        objectName: "previewList"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: bar.bottom
        anchors.bottom: parent.bottom
        contentWidth: width
        contentHeight: column.implicitHeight + 40
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: column
            x: 20
            y: 20
            width: list.width - 40
            spacing: 12
            ZdsText {
                objectName: "previewHeading"
                width: column.width
                text: root.controller ? root.controller.heading : ""
                textStyle: Zds.theme.style("sectionTitle")
                horizontalAlignment: Text.AlignLeft
            }
            BeneficiaryPreviewCard {
                objectName: "previewAssigned"
                width: column.width
                title: root.controller ? root.controller.assignedTitle : ""
                lines: root.controller ? root.controller.assignedLines : []
            }
            BeneficiaryPreviewCard {
                objectName: "previewSafeguards"
                width: column.width
                title: root.controller ? root.controller.safeguardsTitle : ""
                lines: root.controller ? root.controller.conditionLines : []
            }
            BeneficiaryPreviewCard {
                objectName: "previewDelivery"
                width: column.width
                title: root.controller ? root.controller.deliveryTitle : ""
                lines: root.controller ? root.controller.deliveryLines : []
            }
            BeneficiaryPreviewCard {
                objectName: "previewAttachments"
                width: column.width
                title: root.controller ? root.controller.attachmentsTitle : ""
                lines: root.controller ? root.controller.attachmentLines : []
            }
            BeneficiaryPreviewCard {
                objectName: "previewMessage"
                width: column.width
                title: root.controller ? root.controller.messageTitle : ""
                lines: root.controller ? [root.controller.messageText] : []
            }
            ZdsText {
                objectName: "previewFootnote"
                width: column.width
                text: root.controller ? root.controller.footnote : ""
                textStyle: Zds.theme.style("caption")
                horizontalAlignment: Text.AlignLeft
            }
        }
    }
}
