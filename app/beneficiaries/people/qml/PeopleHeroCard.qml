// The featured beneficiary on a white card (elevation 1, padding 24); a tap
// opens its detail. Beside the 72 px avatar: the relationship label with the
// status badge, the name, what they receive and how it releases. Below: the
// three stat boxes (180 wide) and the delivery preview button.
import QtQuick
import Zelvane

ZdsSurface {
    id: root

    property var copy: ({})
    // peopleRowVariant of the featured row
    property var row: ({})
    signal opened()
    signal previewRequested()

    objectName: "people-hero-card"
    elevation: 1
    insetLeft: 24
    insetRight: 24
    insetTop: 24
    insetBottom: 24
    implicitHeight: body.implicitHeight + insetTop + insetBottom
    Accessible.role: Accessible.Button
    Accessible.name: row.name || ""

    TapHandler {
        onTapped: root.opened()
    }

    Column {
        id: body
        width: parent.width
        spacing: 20

        Row {
            width: parent.width
            spacing: 20
            ZdsAvatar {
                objectName: "people-hero-avatar"
                name: root.row.name || ""
                size: 72
            }
            Column {
                width: parent.width - 72 - 20
                spacing: 8
                Row {
                    // A Column places its children at x 0; the anchor puts
                    // this row at the start side in right-to-left too.
                    anchors.left: parent.left
                    spacing: 10
                    ZdsText {
                        objectName: "people-hero-relationship"
                        text: root.row.relationshipLabel || ""
                        textStyle: Zds.theme.style("secondary")
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    PeopleStatusBadge {
                        copy: root.copy
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
                ZdsText {
                    objectName: "people-hero-name"
                    width: parent.width
                    text: root.row.name || ""
                    textStyle: Zds.theme.style("headline")
                    horizontalAlignment: Text.AlignLeft
                }
                PeopleFactBlock {
                    width: parent.width
                    title: root.copy.whatTheyReceive || ""
                    fact: root.row.assets || ({ lines: [], more: "" })
                    fallback: root.copy.noAssignedAssets || ""
                }
                PeopleFactBlock {
                    width: parent.width
                    title: root.copy.howItReleases || ""
                    fact: root.row.conditions || ({ lines: [], more: "" })
                    fallback: root.copy.releaseSafeguardsDetail || ""
                }
            }
        }
        Flow {
            width: parent.width
            spacing: 12
            Repeater {
                model: [
                    { label: root.copy.assignedShare || "", value: root.row.percentText || "" },
                    { label: root.copy.sharedAssets || "", value: String(root.row.assetCount || 0) },
                    { label: root.copy.releaseSafeguards || "", value: root.copy.releaseSafeguardsSummary || "" }
                ]
                Rectangle {
                    objectName: "people-hero-stat-" + index
                    width: 180
                    height: statColumn.implicitHeight + 24
                    radius: 10
                    color: "#FFF5F4F0"
                    Column {
                        id: statColumn
                        x: 12
                        y: 12
                        width: parent.width - 24
                        spacing: 4
                        ZdsText {
                            width: parent.width
                            text: modelData.label
                            textStyle: Zds.theme.style("caption")
                            horizontalAlignment: Text.AlignLeft
                        }
                        ZdsText {
                            width: parent.width
                            text: modelData.value
                            textStyle: index === 2 ? Zds.theme.style("bodyStrong") : Zds.theme.style("figure")
                            horizontalAlignment: Text.AlignLeft
                        }
                    }
                }
            }
        }
        PeopleActionButton {
            objectName: "people-hero-preview"
            anchors.left: parent.left
            label: root.copy.inlineDeliveryPreview || ""
            glyph: "eye"
            look: "text"
            onActivated: root.previewRequested()
        }
    }
}
