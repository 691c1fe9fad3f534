// What the beneficiary form shows, the same in the dialog and in the sheet:
// scrolling, padded 20 on every side and kept above the on-screen keyboard,
// the title "Guided beneficiary", the step label, a progress line at
// (step + 1) / 4 that assistive tools skip, the current step and its button
// row (Back, then Next or "Save person"). Binds to BeneficiaryFormController.
import QtQuick
import QtQuick.Controls
import ZdsStyle
import Zelvane

Flickable {
    id: content

    property QtObject controller
    readonly property double margin: 20
    readonly property double keyboardHeight: Qt.inputMethod.visible ? Qt.inputMethod.keyboardRectangle.height : 0

    objectName: "beneficiary-form-content"
    implicitHeight: column.implicitHeight + 2 * margin + keyboardHeight
    contentHeight: column.implicitHeight + 2 * margin + keyboardHeight
    boundsBehavior: Flickable.StopAtBounds
    clip: true
    LayoutMirroring.enabled: controller ? controller.rightToLeft : false
    LayoutMirroring.childrenInherit: true
    Accessible.role: Accessible.Dialog
    Accessible.name: controller ? controller.title : ""

    Column {
        id: column
        x: content.margin
        y: content.margin
        width: Math.max(0, content.width - 2 * content.margin)
        spacing: 12

        ZdsText {
            objectName: "beneficiary-form-title"
            width: parent.width
            text: content.controller.title
            textStyle: Zds.theme.style("headline")
            horizontalAlignment: Text.AlignLeft
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        ZdsText {
            objectName: "beneficiary-form-step-label"
            width: parent.width
            text: content.controller.stepLabel
            textStyle: Zds.theme.style("secondary")
            horizontalAlignment: Text.AlignLeft
        }
        ProgressBar {
            objectName: "beneficiary-form-progress"
            width: parent.width
            from: 0
            to: 1
            value: content.controller.progress
            Accessible.ignored: true
        }

        // 1/4 Identity.
        Column {
            objectName: "beneficiary-form-identity-step"
            visible: content.controller.stepIndex === 0
            width: parent.width
            spacing: 12

            TextField {
                objectName: "beneficiary-form-first-name"
                width: parent.width
                label: content.controller.nameLabel
                errorText: content.controller.nameError
                text: content.controller.firstName
                onTextEdited: content.controller.firstName = text
            }
            TextField {
                objectName: "beneficiary-form-surname"
                width: parent.width
                label: content.controller.surnameLabel
                text: content.controller.surname
                onTextEdited: content.controller.surname = text
            }
            TextField {
                objectName: "beneficiary-form-relationship"
                width: parent.width
                label: content.controller.relationshipLabel
                errorText: content.controller.relationshipError
                text: content.controller.relationship
                onTextEdited: content.controller.relationship = text
            }
            TextField {
                objectName: "beneficiary-form-email"
                width: parent.width
                label: content.controller.emailLabel
                errorText: content.controller.emailError
                inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                text: content.controller.email
                onTextEdited: content.controller.email = text
            }
            TextField {
                objectName: "beneficiary-form-phone"
                width: parent.width
                label: content.controller.phoneLabel
                inputMethodHints: Qt.ImhDialableCharactersOnly
                text: content.controller.phone
                onTextEdited: content.controller.phone = text
            }
        }

        // 2/4 Assets: one check row per vault asset.
        Column {
            objectName: "beneficiary-form-assets-step"
            visible: content.controller.stepIndex === 1
            width: parent.width
            spacing: 4

            ZdsText {
                objectName: "beneficiary-form-no-assets"
                visible: content.controller.assetRows.length === 0
                width: parent.width
                text: content.controller.noAssetsText
                textStyle: Zds.theme.style("secondary")
                horizontalAlignment: Text.AlignLeft
            }
            Repeater {
                // The count only: the rows are read afresh, the delegates stay.
                model: content.controller.assetRows.length
                delegate: Item {
                    id: assetRow
                    required property int index
                    readonly property var row: content.controller.assetRows[index]

                    objectName: "beneficiary-form-asset-" + index
                    width: column.width
                    height: Math.max(box.implicitHeight, texts.implicitHeight + 8)

                    CheckBox {
                        id: box
                        objectName: "beneficiary-form-asset-check"
                        anchors.left: parent.left
                        anchors.verticalCenter: parent.verticalCenter
                        checked: assetRow.row ? assetRow.row.checked : false
                        Accessible.name: assetRow.row ? assetRow.row.title : ""
                        onToggled: content.controller.setAssetSelected(assetRow.row.key, checked)
                    }
                    Column {
                        id: texts
                        anchors.left: box.right
                        anchors.leftMargin: 8
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        ZdsText {
                            width: parent.width
                            text: assetRow.row ? assetRow.row.title : ""
                            textStyle: Zds.theme.style("bodyStrong")
                            horizontalAlignment: Text.AlignLeft
                        }
                        ZdsText {
                            width: parent.width
                            text: assetRow.row ? assetRow.row.subtitle : ""
                            textStyle: Zds.theme.style("secondary")
                            horizontalAlignment: Text.AlignLeft
                        }
                    }
                    // A tap anywhere on the row toggles it (the box itself takes the keyboard).
                    MouseArea {
                        anchors.fill: parent
                        z: 1
                        cursorShape: Qt.PointingHandCursor
                        onClicked: content.controller.setAssetSelected(assetRow.row.key, !assetRow.row.checked)
                    }
                }
            }
        }

        // 3/4 Allocations: a slider per selected asset, in the order of their titles.
        Column {
            objectName: "beneficiary-form-allocations-step"
            visible: content.controller.stepIndex === 2
            width: parent.width
            spacing: 8

            Repeater {
                model: content.controller.allocationRows.length
                delegate: Column {
                    id: allocation
                    required property int index
                    readonly property var row: content.controller.allocationRows[index]

                    objectName: "beneficiary-form-allocation-" + index
                    width: column.width
                    spacing: 2

                    ZdsText {
                        width: parent.width
                        text: allocation.row ? allocation.row.usage : ""
                        textStyle: Zds.theme.style("caption")
                        horizontalAlignment: Text.AlignLeft
                    }
                    ZdsText {
                        width: parent.width
                        text: allocation.row ? allocation.row.title : ""
                        textStyle: Zds.theme.style("bodyStrong")
                        horizontalAlignment: Text.AlignLeft
                    }
                    Item {
                        width: parent.width
                        height: slider.implicitHeight
                        Slider {
                            id: slider
                            objectName: "beneficiary-form-allocation-slider"
                            anchors.left: parent.left
                            anchors.right: valueText.left
                            anchors.rightMargin: 12
                            from: 0
                            to: 100
                            stepSize: 1
                            snapMode: Slider.SnapAlways
                            enabled: allocation.row ? allocation.row.enabled : false
                            value: allocation.row ? allocation.row.value : 0
                            Accessible.name: allocation.row ? allocation.row.title + " " + allocation.row.valueLabel : ""
                            onMoved: content.controller.setShare(allocation.row.key, value)
                        }
                        ZdsText {
                            id: valueText
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            width: 48
                            text: allocation.row ? allocation.row.valueLabel : ""
                            textStyle: Zds.theme.style("bodyStrong")
                            horizontalAlignment: Text.AlignRight
                        }
                    }
                }
            }
            ZdsText {
                objectName: "beneficiary-form-configured-sum"
                width: parent.width
                text: content.controller.configuredSumText
                textStyle: Zds.theme.style("body")
                horizontalAlignment: Text.AlignLeft
            }
            ZdsText {
                objectName: "beneficiary-form-allocation-error"
                visible: text !== ""
                width: parent.width
                text: content.controller.allocationValidationText
                textStyle: Zds.theme.style("body")
                color: Zds.theme.tone(4).foreground
                horizontalAlignment: Text.AlignLeft
            }
        }

        // 4/4 Message.
        Column {
            objectName: "beneficiary-form-message-step"
            visible: content.controller.stepIndex === 3
            width: parent.width
            spacing: 8

            BusyIndicator {
                objectName: "beneficiary-form-message-loading"
                visible: content.controller.messageLoading
                running: visible
                width: 24
                height: 24
            }
            ZdsNotice {
                objectName: "beneficiary-form-message-unavailable"
                visible: content.controller.messageUnavailable
                width: parent.width
                tone: 3
                message: content.controller.messageUnavailableText
            }
            ZdsText {
                width: parent.width
                text: content.controller.messageLabel
                textStyle: Zds.theme.style("label")
                horizontalAlignment: Text.AlignLeft
            }
            TextArea {
                id: messageField

                // A text the form puts in (the loaded message) is not the owner's typing.
                property bool filling: false
                readonly property double lineHeight: font.pixelSize * 1.4

                objectName: "beneficiary-form-message"
                width: parent.width
                height: Math.ceil(Math.min(Math.max(contentHeight, 3 * lineHeight), 6 * lineHeight) + topPadding
                                  + bottomPadding)
                placeholderText: content.controller.messageLabel
                Accessible.name: content.controller.messageLabel
                function fill() {
                    if (content.controller.messageEdited || text === content.controller.messageText)
                        return
                    filling = true
                    text = content.controller.messageText
                    filling = false
                }
                Component.onCompleted: fill()
                onTextChanged: {
                    if (filling)
                        return
                    if (length > content.controller.messageMaxLength)
                        remove(content.controller.messageMaxLength, length)
                    content.controller.editMessage(text)
                }
                Connections {
                    target: content.controller
                    function onChanged() { messageField.fill() }
                }
                // The typed message does not outlive the form.
                Component.onDestruction: clear()
            }
        }

        // The button row.
        Item {
            objectName: "beneficiary-form-buttons"
            width: parent.width
            height: Math.max(backButton.implicitHeight, nextButton.implicitHeight)

            Row {
                anchors.right: parent.right
                spacing: 12
                ZdsButton {
                    id: backButton
                    objectName: "beneficiary-form-back"
                    visible: content.controller.stepIndex > 0
                    label: content.controller.backLabel
                    variant: 3
                    enabled: !content.controller.busy
                    onActivated: content.controller.back()
                }
                ZdsButton {
                    id: nextButton
                    readonly property int step: content.controller.stepIndex
                    objectName: "beneficiary-form-next"
                    label: step === 3 ? content.controller.saveLabel : content.controller.nextLabel
                    variant: 0
                    enabled: !content.controller.busy
                             && (step === 0 || (step === 1 && content.controller.canAdvanceFromAssets)
                                 || (step === 2 && content.controller.canAdvanceFromAllocations)
                                 || (step === 3 && !content.controller.messageLoading))
                    onActivated: step === 3 ? content.controller.submit() : content.controller.next()
                }
            }
        }
    }
}
