// What the asset form sheet holds, scrolling, full width with 20 px margins,
// its end kept above the on-screen keyboard: the title, the step label and
// the current step. Category: the optional idea field, "Suggest category"
// (sparkle; "Suggesting…" with a 16 px progress ring and disabled while a
// suggestion runs) at the end, and the category picker. Subtype: the back
// button to the categories beside the chosen category's name, and the
// subtype picker. Details: a fresh details step for each details controller.
// Binds to VaultAssetFormSheetModel.
import QtQuick
import ZdsStyle
import Zelvane

Flickable {
    id: content

    property QtObject model
    readonly property double margin: 20
    readonly property double keyboardHeight: Qt.inputMethod.visible ? Qt.inputMethod.keyboardRectangle.height : 0
    // What closing would lose: the idea, or what the details step holds.
    readonly property bool typedInput: model.idea.trim() !== ""
                                       || (detailsLoader.item !== null && detailsLoader.item.typedInput)

    objectName: "vault-asset-form-content"
    implicitHeight: column.implicitHeight + 2 * margin
    contentHeight: column.implicitHeight + 2 * margin + keyboardHeight
    boundsBehavior: Flickable.StopAtBounds
    clip: true
    LayoutMirroring.enabled: model.rightToLeft
    LayoutMirroring.childrenInherit: true

    Column {
        id: column
        x: content.margin
        y: content.margin
        width: Math.max(0, content.width - 2 * content.margin)
        spacing: 12

        ZdsText {
            objectName: "vault-form-title"
            width: parent.width
            text: content.model.title
            textStyle: Zds.theme.style("headline")
            horizontalAlignment: Text.AlignLeft
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        ZdsText {
            objectName: "vault-form-step-label"
            width: parent.width
            text: content.model.stepLabel
            textStyle: Zds.theme.style("secondary")
            horizontalAlignment: Text.AlignLeft
        }

        Column {
            objectName: "vault-form-category-step"
            visible: content.model.step === 0
            width: parent.width
            spacing: 12

            TextField {
                id: ideaField
                objectName: "vault-form-idea"
                width: parent.width
                label: content.model.ideaLabel
                enabled: !content.model.suggesting
                Component.onCompleted: text = content.model.idea
                onTextChanged: content.model.idea = text
            }
            Item {
                width: parent.width
                height: suggestButton.height
                Row {
                    anchors.right: parent.right
                    spacing: 8
                    BusyIndicator {
                        objectName: "vault-form-suggest-ring"
                        visible: content.model.suggesting
                        running: content.model.suggesting
                        width: 16
                        height: 16
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    ZdsButton {
                        id: suggestButton
                        objectName: "vault-form-suggest"
                        label: content.model.suggestLabel
                        leading: "spark"
                        variant: 3
                        size: 0
                        enabled: !content.model.suggesting
                        onActivated: content.model.suggest()
                    }
                }
            }
            VaultAssetCategoryPicker {
                width: parent.width
                model: content.model.categoryPicker
                rightToLeft: content.model.rightToLeft
            }
        }

        Column {
            objectName: "vault-form-subtype-step"
            visible: content.model.step === 1 && content.model.subtypePicker !== null
            width: parent.width
            spacing: 12

            Item {
                width: parent.width
                height: Math.max(categoryBack.height, categoryName.implicitHeight)
                VaultBackButton {
                    id: categoryBack
                    objectName: "vault-form-category-back"
                    label: content.model.categoryBackLabel
                    rightToLeft: content.model.rightToLeft
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    onActivated: content.model.backToCategory()
                }
                ZdsText {
                    id: categoryName
                    objectName: "vault-form-category-name"
                    anchors.left: categoryBack.right
                    anchors.leftMargin: 8
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: content.model.categoryLabel
                    textStyle: Zds.theme.style("bodyStrong")
                    horizontalAlignment: Text.AlignLeft
                }
            }
            VaultAssetSubtypePicker {
                width: parent.width
                model: content.model.subtypePicker
                rightToLeft: content.model.rightToLeft
            }
        }

        // A new view for every details controller: nothing typed survives
        // a step back and a new subtype.
        Loader {
            id: detailsLoader

            property QtObject controllerObject: content.model.step === 2 ? content.model.details : null
            // The controller the loaded view binds to; never emptied under it.
            property QtObject shown: null

            function reload() {
                sourceComponent = undefined
                if (controllerObject !== null) {
                    shown = controllerObject
                    sourceComponent = detailsComponent
                }
            }

            objectName: "vault-form-details-step"
            width: parent.width
            onControllerObjectChanged: reload()
            Component.onCompleted: reload()
        }
        Component {
            id: detailsComponent
            VaultAssetDetailsStep {
                width: column.width
                controller: detailsLoader.shown
            }
        }
    }
}
