// What an asset's detail sheet holds, scrolling, its end kept above the
// on-screen keyboard: "Asset details", the title (its Enter moves on), the
// catalog category drop-down, the designation (read only, with where it is
// changed), the estimated value, the attachment line when there is one, the
// withdraw check box when the sealed version can be withdrawn, and Delete
// (outlined, trash) beside Save (filled, check; a spinner in place of the
// glyph while busy), both disabled while busy. The owner's texts are plain
// text. Binds to VaultAssetDetailSheetController.
import QtQuick
import QtQuick.Controls
import ZdsStyle
import Zelvane

Flickable {
    id: content

    property QtObject controller
    readonly property double margin: 20
    readonly property double keyboardHeight: Qt.inputMethod.visible ? Qt.inputMethod.keyboardRectangle.height : 0

    objectName: "vault-asset-detail-content"
    implicitHeight: column.implicitHeight + 2 * margin + keyboardHeight
    contentHeight: column.implicitHeight + 2 * margin + keyboardHeight
    boundsBehavior: Flickable.StopAtBounds
    clip: true
    LayoutMirroring.enabled: controller ? controller.rightToLeft : false
    LayoutMirroring.childrenInherit: true

    Column {
        id: column
        x: content.margin
        y: content.margin
        width: Math.max(0, content.width - 2 * content.margin)
        spacing: 14

        ZdsText {
            objectName: "vault-asset-detail-heading"
            width: parent.width
            text: content.controller.heading
            textStyle: Zds.theme.style("headline")
            horizontalAlignment: Text.AlignLeft
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }

        TextField {
            id: titleField
            objectName: "vault-asset-detail-title"
            width: parent.width
            label: content.controller.titleLabel
            enabled: !content.controller.busy
            Component.onCompleted: text = content.controller.title
            onTextChanged: content.controller.title = text
            onAccepted: valueField.forceActiveFocus()
        }

        Rectangle {
            id: categoryButton
            objectName: "vault-asset-detail-category"
            width: parent.width
            height: 52
            radius: ZdsStyle.theme.components.inputDecoration.radius
            color: ZdsStyle.theme.components.inputDecoration.fillColor
            border.width: 1
            border.color: "#FF8A857C"
            Accessible.role: Accessible.ComboBox
            Accessible.name: content.controller.categoryLabel + ", " + categoryText.text
            Accessible.onPressAction: categoryMenu.open()

            Rectangle {
                // At the start edge, which is the right in a right-to-left language.
                x: content.controller.rightToLeft ? parent.width - width - 12 : 12
                y: -height / 2
                width: categoryLabel.implicitWidth + 8
                height: categoryLabel.implicitHeight
                color: ZdsStyle.theme.components.inputDecoration.fillColor
                Text {
                    id: categoryLabel
                    anchors.centerIn: parent
                    text: content.controller.categoryLabel
                    textFormat: Text.PlainText
                    font: ZdsStyle.theme.data.style(ZdsStyle.theme.components.inputDecoration.floatingLabelStyle).font
                    color: ZdsStyle.theme.components.inputDecoration.labelColor
                }
            }
            Text {
                id: categoryText
                objectName: "vault-asset-detail-category-text"
                anchors.left: parent.left
                anchors.leftMargin: 16
                anchors.right: chevron.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                text: content.controller.categoryLabels[content.controller.categoryIndex] || ""
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignLeft
                elide: Text.ElideRight
                font: ZdsStyle.theme.data.style(ZdsStyle.theme.components.inputDecoration.labelStyle).font
                color: "#FF0E0D0B"
            }
            ZdsIcon {
                id: chevron
                glyph: "chevronDown"
                size: 18
                color: "#FF5C5850"
                anchors.right: parent.right
                anchors.rightMargin: 14
                anchors.verticalCenter: parent.verticalCenter
            }
            ZdsTapTarget {
                anchors.fill: parent
                tappable: !content.controller.busy
                radius: parent.radius
                circle: false
                focusRingOffset: -2
                onTapped: categoryMenu.open()
            }
            Menu {
                id: categoryMenu
                objectName: "vault-asset-detail-category-menu"
                y: categoryButton.height
                width: categoryButton.width
                Repeater {
                    model: content.controller.categoryLabels
                    delegate: MenuItem {
                        required property var modelData
                        required property int index
                        objectName: "vault-asset-detail-category-option-" + index
                        text: modelData
                        onTriggered: content.controller.categoryIndex = index
                    }
                }
            }
        }

        Column {
            objectName: "vault-asset-designation"
            width: parent.width
            spacing: 4
            Accessible.role: Accessible.StaticText
            Accessible.name: content.controller.designationLabel + ", " + content.controller.designation

            Rectangle {
                width: parent.width
                height: 52
                radius: ZdsStyle.theme.components.inputDecoration.radius
                // Read only: the field's fill with a lighter side.
                color: ZdsStyle.theme.components.inputDecoration.fillColor
                border.width: 1
                border.color: "#FFD9D4CA"

                Rectangle {
                    x: content.controller.rightToLeft ? parent.width - width - 12 : 12
                    y: -height / 2
                    width: designationLabel.implicitWidth + 8
                    height: designationLabel.implicitHeight
                    color: ZdsStyle.theme.components.inputDecoration.fillColor
                    Text {
                        id: designationLabel
                        anchors.centerIn: parent
                        text: content.controller.designationLabel
                        textFormat: Text.PlainText
                        font: ZdsStyle.theme.data.style(ZdsStyle.theme.components.inputDecoration.floatingLabelStyle).font
                        color: ZdsStyle.theme.components.inputDecoration.labelColor
                    }
                }
                Text {
                    objectName: "vault-asset-designation-value"
                    anchors.left: parent.left
                    anchors.leftMargin: 16
                    anchors.right: parent.right
                    anchors.rightMargin: 16
                    anchors.verticalCenter: parent.verticalCenter
                    text: content.controller.designation
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignLeft
                    elide: Text.ElideRight
                    font: ZdsStyle.theme.data.style(ZdsStyle.theme.components.inputDecoration.labelStyle).font
                    color: "#FF0E0D0B"
                }
            }
            ZdsText {
                objectName: "vault-asset-designation-hint"
                width: parent.width
                leftPadding: 16
                rightPadding: 16
                text: content.controller.designationHint
                textStyle: Zds.theme.style("secondary")
                horizontalAlignment: Text.AlignLeft
                maximumLineCount: 3
                elide: Text.ElideRight
            }
        }

        TextField {
            id: valueField
            objectName: "vault-asset-detail-value"
            width: parent.width
            label: content.controller.valueLabel
            inputMethodHints: Qt.ImhDigitsOnly
            enabled: !content.controller.busy
            Component.onCompleted: text = content.controller.valueText
            onTextChanged: content.controller.valueText = text
        }

        ZdsText {
            objectName: "vault-asset-detail-attachment"
            visible: content.controller.attachmentLine !== ""
            width: parent.width
            textFormat: Text.PlainText
            text: content.controller.attachmentLine
            textStyle: Zds.theme.style("secondary")
            horizontalAlignment: Text.AlignLeft
            elide: Text.ElideMiddle
            maximumLineCount: 1
        }

        Item {
            objectName: "vault-asset-withdraw-sealed-version"
            visible: content.controller.canWithdraw
            width: parent.width
            height: visible ? Math.max(withdrawBox.height, withdrawTexts.implicitHeight) : 0
            enabled: !content.controller.busy

            CheckBox {
                id: withdrawBox
                objectName: "vault-asset-withdraw-box"
                anchors.left: parent.left
                anchors.top: parent.top
                checked: content.controller.withdraw
                Accessible.name: content.controller.withdrawTitle
                onToggled: content.controller.withdraw = checked
            }
            Column {
                id: withdrawTexts
                anchors.left: withdrawBox.right
                anchors.leftMargin: 4
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.topMargin: 10
                spacing: 2
                // A tap on the texts ticks the box too.
                TapHandler {
                    enabled: !content.controller.busy
                    onTapped: content.controller.withdraw = !content.controller.withdraw
                }
                ZdsText {
                    objectName: "vault-asset-withdraw-title"
                    width: parent.width
                    text: content.controller.withdrawTitle
                    textStyle: Zds.theme.style("body")
                    horizontalAlignment: Text.AlignLeft
                }
                ZdsText {
                    objectName: "vault-asset-withdraw-subtitle"
                    width: parent.width
                    text: content.controller.withdrawSubtitle
                    textStyle: Zds.theme.style("secondary")
                    horizontalAlignment: Text.AlignLeft
                }
            }
        }

        Row {
            objectName: "vault-asset-detail-actions"
            width: parent.width
            spacing: 12

            ZdsButton {
                objectName: "vault-asset-detail-delete"
                width: (parent.width - parent.spacing) / 2
                expand: true
                label: content.controller.deleteLabel
                leading: "trash"
                variant: 3
                enabled: !content.controller.busy
                onActivated: content.controller.remove()
            }
            Item {
                width: (parent.width - parent.spacing) / 2
                height: saveButton.height
                ZdsButton {
                    id: saveButton
                    objectName: "vault-asset-detail-save"
                    width: parent.width
                    expand: true
                    label: content.controller.saveLabel
                    leading: content.controller.busy ? "" : "check"
                    variant: 0
                    enabled: !content.controller.busy
                    onActivated: content.controller.save()
                }
                BusyIndicator {
                    objectName: "vault-asset-detail-save-progress"
                    visible: content.controller.busy
                    running: visible
                    width: 18
                    height: 18
                    anchors.left: saveButton.left
                    anchors.leftMargin: 16
                    anchors.verticalCenter: saveButton.verticalCenter
                }
            }
        }
    }
}
