// The first two beneficiaries: the header with "View all", then an empty
// state, or a strip 96 px high (scaled by the text scale) of 76 px columns,
// 12 px apart, each an initials avatar, the name on one line and the share.
import QtQuick
import Zelvane

Column {
    id: root

    property QtObject controller

    ZdsSectionHeader {
        objectName: "home-circle-header"
        width: parent.width
        title: root.controller.yourCircle
        actionLabel: root.controller.viewAll
        onAction: root.controller.openBeneficiaries()
    }

    ZdsSurface {
        width: parent.width
        ZdsEmptyState {
            objectName: "home-circle-empty"
            visible: root.controller.previewedBeneficiaries.length === 0
            width: root.width - 32
            glyph: "heirs"
            message: root.controller.emptyBeneficiaries
        }
        Row {
            objectName: "home-circle-strip"
            visible: root.controller.previewedBeneficiaries.length > 0
            height: visible ? 96 * Zds.textScale : 0
            spacing: 12
            Repeater {
                model: root.controller.previewedBeneficiaries
                Item {
                    required property var modelData
                    required property int index
                    objectName: "home-circle-person-" + index
                    width: 76
                    height: parent.height
                    Accessible.role: Accessible.Button
                    Accessible.name: modelData.label
                    Column {
                        width: parent.width
                        spacing: 4
                        ZdsAvatar { anchors.horizontalCenter: parent.horizontalCenter; name: modelData.name; size: 48 }
                        ZdsText {
                            width: parent.width
                            text: modelData.name
                            textStyle: Zds.theme.style("label")
                            horizontalAlignment: Text.AlignHCenter
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            textFormat: Text.PlainText
                        }
                        ZdsText {
                            objectName: "home-circle-share-" + index
                            width: parent.width
                            text: modelData.share
                            textStyle: Zds.theme.style("secondary")
                            horizontalAlignment: Text.AlignHCenter
                        }
                    }
                    MouseArea { anchors.fill: parent; onClicked: root.controller.openBeneficiaries() }
                }
            }
        }
    }
}
