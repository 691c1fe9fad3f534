// The detail page of one beneficiary: the back button and the name as title,
// then in a list padded 20: the 64 px avatar, the name, the full
// relationship and the status badge; what they receive; how it releases;
// the contacts; the delivery preview, edit and delete buttons. Binds to a
// BeneficiaryDetailController.
import QtQuick
import Zelvane

Rectangle {
    id: root

    property QtObject controller
    property QtObject route
    readonly property var copy: controller ? controller.copy : ({})

    objectName: "beneficiary-detail-page"
    color: "#FFF5F4F0"
    LayoutMirroring.enabled: controller ? controller.rightToLeft : false
    LayoutMirroring.childrenInherit: true

    Item {
        id: bar
        objectName: "beneficiary-detail-bar"
        width: parent.width
        height: 56
        ZdsIconButton {
            objectName: "beneficiary-detail-back"
            anchors.left: parent.left
            anchors.leftMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            glyph: "chevronRight"
            // The chevron turned back; right to left the icon mirrors it itself.
            rotation: 180
            tooltip: root.copy.inlineBack || ""
            onActivated: root.controller.back()
        }
        ZdsText {
            objectName: "beneficiary-detail-title"
            anchors.left: parent.left
            anchors.leftMargin: 64
            anchors.right: parent.right
            anchors.rightMargin: 20
            anchors.verticalCenter: parent.verticalCenter
            text: root.controller ? root.controller.name : ""
            textStyle: Zds.theme.style("title")
            horizontalAlignment: Text.AlignLeft
            maximumLineCount: 1
            elide: Text.ElideRight
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
    }

    Flickable {
        objectName: "beneficiary-detail-list"
        anchors.top: bar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        contentWidth: width
        contentHeight: list.implicitHeight + 40
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: list
            y: 20
            anchors.left: parent.left
            anchors.leftMargin: 20
            width: parent.width - 40
            spacing: 20

            Column {
                width: parent.width
                spacing: 8
                ZdsAvatar {
                    objectName: "beneficiary-detail-avatar"
                    name: root.controller ? root.controller.name : ""
                    size: 64
                }
                ZdsText {
                    objectName: "beneficiary-detail-name"
                    width: parent.width
                    text: root.controller ? root.controller.name : ""
                    textStyle: Zds.theme.style("headline")
                    horizontalAlignment: Text.AlignLeft
                }
                ZdsText {
                    objectName: "beneficiary-detail-relationship"
                    width: parent.width
                    visible: text !== ""
                    text: root.controller ? root.controller.relationship : ""
                    textStyle: Zds.theme.style("secondary")
                    horizontalAlignment: Text.AlignLeft
                }
                PeopleStatusBadge {
                    anchors.left: parent.left
                    copy: root.copy
                }
            }

            Column {
                width: parent.width
                ZdsSectionHeader {
                    title: root.copy.whatTheyReceive || ""
                }
                ZdsSurface {
                    width: parent.width
                    implicitHeight: received.implicitHeight + insetTop + insetBottom
                    PeopleFactBlock {
                        id: received
                        objectName: "beneficiary-detail-assets"
                        width: parent.width
                        title: root.copy.assignedShare || ""
                        fact: root.controller ? root.controller.assets : ({ lines: [], more: "" })
                        fallback: root.copy.noAssignedAssets || ""
                    }
                }
            }
            Column {
                width: parent.width
                ZdsSectionHeader {
                    title: root.copy.howItReleases || ""
                }
                ZdsSurface {
                    width: parent.width
                    implicitHeight: releases.implicitHeight + insetTop + insetBottom
                    PeopleFactBlock {
                        id: releases
                        width: parent.width
                        title: root.copy.releaseSafeguards || ""
                        fact: root.controller ? root.controller.conditions : ({ lines: [], more: "" })
                        fallback: root.copy.releaseSafeguardsDetail || ""
                    }
                }
            }
            Column {
                width: parent.width
                ZdsSectionHeader {
                    title: root.copy.inlineContacts || ""
                }
                ZdsSurface {
                    width: parent.width
                    implicitHeight: contacts.implicitHeight + insetTop + insetBottom
                    Column {
                        id: contacts
                        width: parent.width
                        spacing: 4
                        ZdsText {
                            objectName: "beneficiary-detail-email"
                            width: parent.width
                            text: root.controller ? root.controller.email : ""
                            textStyle: Zds.theme.style("body")
                            horizontalAlignment: Text.AlignLeft
                        }
                        ZdsText {
                            objectName: "beneficiary-detail-phone"
                            visible: text !== ""
                            width: parent.width
                            text: root.controller ? root.controller.phone : ""
                            textStyle: Zds.theme.style("secondary")
                            horizontalAlignment: Text.AlignLeft
                        }
                    }
                }
            }
            Column {
                width: parent.width
                spacing: 10
                PeopleActionButton {
                    objectName: "beneficiary-detail-preview"
                    width: parent.width
                    label: root.copy.deliveryPreview || ""
                    glyph: "eye"
                    look: "filled"
                    onActivated: root.controller.openPreview()
                }
                PeopleActionButton {
                    objectName: "beneficiary-detail-edit"
                    width: parent.width
                    label: root.copy.editBeneficiary || ""
                    glyph: "edit"
                    look: "outlined"
                    onActivated: root.controller.edit()
                }
                PeopleActionButton {
                    objectName: "beneficiary-detail-delete"
                    width: parent.width
                    label: root.copy.deleteBeneficiary || ""
                    glyph: "trash"
                    look: "outlined"
                    onActivated: root.controller.confirmDelete()
                }
            }
        }
    }
}
