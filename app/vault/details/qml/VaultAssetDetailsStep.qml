// The asset form's details step, top to bottom: the subtype's label and
// description, the title, the beneficiary choice ("Unassigned" first; a
// beneficiary without an id listed but disabled), the masked secret with its
// show/hide button, the context details (2 to 4 lines), the estimated value
// (finishing it saves), for documents the attachment section with why the
// last picked document was not taken and its upload button, the encryption
// note, and Back and "Save item" (both disabled while saving, with a busy
// ring beside "Save item"). Fields are validated on save only; the controller's errors show
// under them. The fields' texts are emptied when the step goes. Binds to
// VaultAssetDetailsController.
import QtQuick
import QtQuick.Controls as Controls
import ZdsStyle
import Zelvane

Column {
    id: step

    property QtObject controller

    objectName: "vault-asset-details-step"
    // Something typed or attached, which closing the form would lose.
    readonly property bool typedInput: titleField.text !== "" || secretField.text !== "" || contextField.text !== ""
                                       || valueField.text !== "" || controller.documentAttached
    spacing: 14
    LayoutMirroring.enabled: controller.rightToLeft
    LayoutMirroring.childrenInherit: true

    function submit() {
        step.controller.submit(titleField.text, valueField.text, secretField.text, contextField.text)
    }

    Component.onDestruction: {
        secretField.text = ""
        contextField.text = ""
        titleField.text = ""
        valueField.text = ""
    }

    Column {
        width: parent.width
        spacing: 4
        ZdsText {
            objectName: "vault-details-heading"
            width: parent.width
            text: step.controller.heading
            textStyle: Zds.theme.style("sectionTitle")
            horizontalAlignment: Text.AlignLeft
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        ZdsText {
            objectName: "vault-details-subheading"
            width: parent.width
            text: step.controller.subheading
            textStyle: Zds.theme.style("secondary")
            horizontalAlignment: Text.AlignLeft
        }
    }

    TextField {
        id: titleField
        objectName: "vault-details-title"
        width: parent.width
        label: step.controller.titleLabel
        errorText: step.controller.titleError
        enabled: !step.controller.submitting
        onTextEdited: step.controller.titleEdited()
        onAccepted: secretField.forceActiveFocus()
    }

    Rectangle {
        id: beneficiaryButton
        objectName: "vault-details-beneficiary"
        width: parent.width
        height: 52
        radius: ZdsStyle.theme.components.inputDecoration.radius
        color: ZdsStyle.theme.components.inputDecoration.fillColor
        border.width: 1
        border.color: "#FF8A857C"
        Accessible.role: Accessible.ComboBox
        Accessible.name: step.controller.beneficiaryLabel + ", " + step.controller.beneficiaryText
        Accessible.onPressAction: beneficiaryMenu.open()

        // The floating label, at the start edge (anchors follow the mirroring).
        Rectangle {
            objectName: "vault-details-beneficiary-label"
            anchors.left: parent.left
            anchors.leftMargin: 12
            y: -height / 2
            width: beneficiaryLabel.implicitWidth + 8
            height: beneficiaryLabel.implicitHeight
            color: ZdsStyle.theme.components.inputDecoration.fillColor
            Text {
                id: beneficiaryLabel
                anchors.centerIn: parent
                text: step.controller.beneficiaryLabel
                textFormat: Text.PlainText
                font: ZdsStyle.theme.data.style(ZdsStyle.theme.components.inputDecoration.floatingLabelStyle).font
                color: ZdsStyle.theme.components.inputDecoration.labelColor
            }
        }
        Text {
            objectName: "vault-details-beneficiary-text"
            anchors.left: parent.left
            anchors.leftMargin: 16
            anchors.right: chevron.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            text: step.controller.beneficiaryText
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
            tappable: !step.controller.submitting
            radius: parent.radius
            circle: false
            focusRingOffset: -2
            onTapped: beneficiaryMenu.open()
        }
        Menu {
            id: beneficiaryMenu
            objectName: "vault-details-beneficiary-menu"
            y: beneficiaryButton.height
            width: beneficiaryButton.width
            Repeater {
                model: step.controller.beneficiaryOptions
                delegate: MenuItem {
                    required property var modelData
                    required property int index
                    objectName: "vault-details-beneficiary-option-" + index
                    text: modelData.text
                    enabled: modelData.enabled
                    onTriggered: step.controller.chooseBeneficiary(index)
                }
            }
        }
    }

    TextField {
        id: secretField
        objectName: "vault-details-secret"
        width: parent.width
        label: step.controller.secretLabel
        echoMode: step.controller.secretHidden ? TextInput.Password : TextInput.Normal
        passwordCharacter: "\u2022"
        inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                          | (step.controller.secretHidden ? Qt.ImhHiddenText : 0)
        enabled: !step.controller.submitting
        endPadding: 52
        onAccepted: contextField.forceActiveFocus()

        ZdsIconButton {
            objectName: "vault-details-secret-toggle"
            glyph: step.controller.secretHidden ? "eye" : "eyeOff"
            tooltip: step.controller.secretLabel
            anchors.right: parent.right
            anchors.rightMargin: 4
            y: (secretField.fieldHeight - height) / 2
            onActivated: step.controller.toggleSecretHidden()
        }
    }

    Column {
        width: parent.width
        spacing: 4
        ZdsText {
            width: parent.width
            text: step.controller.contextLabel
            textStyle: Zds.theme.style("secondary")
            horizontalAlignment: Text.AlignLeft
        }
        TextArea {
            id: contextField
            objectName: "vault-details-context"
            width: parent.width
            enabled: !step.controller.submitting
            readonly property double lineHeight: font.pixelSize * 1.4
            height: Math.min(Math.max(implicitHeight, 2 * lineHeight + topPadding + bottomPadding),
                             4 * lineHeight + topPadding + bottomPadding)
            Accessible.name: step.controller.contextLabel
            KeyNavigation.tab: valueField
        }
    }

    TextField {
        id: valueField
        objectName: "vault-details-value"
        width: parent.width
        label: step.controller.estimatedValueLabel
        errorText: step.controller.estimatedValueError
        inputMethodHints: Qt.ImhFormattedNumbersOnly
        enabled: !step.controller.submitting
        onTextEdited: step.controller.estimatedValueEdited()
        onAccepted: step.submit()
    }

    Column {
        objectName: "vault-details-document"
        visible: step.controller.documentSectionShown
        width: parent.width
        spacing: 8
        Row {
            spacing: 8
            ZdsIcon {
                objectName: "vault-details-document-glyph"
                glyph: step.controller.documentAttached ? "shieldCheck" : "download"
                rotation: step.controller.documentAttached ? 0 : 180
                size: 20
                color: step.controller.documentAttached ? "#FF2E7D4F" : "#FF5C5850"
                anchors.verticalCenter: parent.verticalCenter
            }
            ZdsText {
                objectName: "vault-details-document-status"
                text: step.controller.documentStatus
                textStyle: Zds.theme.style("body")
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        ZdsText {
            objectName: "vault-details-document-line"
            visible: step.controller.documentAttached
            width: parent.width
            text: step.controller.documentLine
            textStyle: Zds.theme.style("secondary")
            horizontalAlignment: Text.AlignLeft
            elide: Text.ElideMiddle
            maximumLineCount: 1
        }
        ZdsText {
            objectName: "vault-details-document-error"
            visible: text !== ""
            width: parent.width
            text: step.controller.documentError
            textStyle: Zds.theme.style("body")
            color: Zds.theme.tone(4).foreground
            horizontalAlignment: Text.AlignLeft
            wrapMode: Text.Wrap
        }
        ZdsButton {
            objectName: "vault-details-upload"
            label: step.controller.uploadLabel
            variant: 3
            enabled: !step.controller.preparingDocument
            onActivated: step.controller.pickDocument()
        }
    }

    ZdsText {
        objectName: "vault-details-note"
        width: parent.width
        text: step.controller.note
        textStyle: Zds.theme.style("secondary")
        horizontalAlignment: Text.AlignLeft
    }

    Item {
        width: parent.width
        height: Math.max(backButton.height, saveButton.height)
        VaultBackButton {
            id: backButton
            objectName: "vault-details-back"
            label: step.controller.backLabel
            rightToLeft: step.controller.rightToLeft
            enabled: !step.controller.submitting
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            onActivated: step.controller.back()
        }
        // While the save runs (sealing, queueing, the bounded wait for the
        // upload) a ring beside the disabled button shows it is busy.
        Controls.BusyIndicator {
            objectName: "vault-details-saving"
            width: 24
            height: 24
            visible: step.controller.submitting
            running: step.controller.submitting
            anchors.right: saveButton.left
            anchors.rightMargin: 12
            anchors.verticalCenter: saveButton.verticalCenter
        }
        ZdsButton {
            id: saveButton
            objectName: "vault-details-save"
            label: step.controller.saveLabel
            variant: 0
            enabled: !step.controller.submitting
            anchors.right: parent.right
            onActivated: step.submit()
        }
    }
}
