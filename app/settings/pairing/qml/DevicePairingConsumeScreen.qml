// The new device's pairing page: an app bar with the title over a scrolling
// column in the pairing page padding with two pairing sections 24 px apart.
// The request section shows a spinner while the request is prepared, then
// the QR code of the request (when it fits one), its expiry, the e-mail
// code instruction of a completion request, the read-only request text and
// "Copy request"; its note and "Generate a new request" follow. The
// completion section holds the authorization field, "Scan authorization",
// the e-mail code field while the pasted package asks for one, the privacy
// note, the error or status notice and "Complete pairing". Payloads read
// left to right in every language. Binds to DevicePairingConsumeScreen (C++).
import QtQuick
import QtQuick.Controls
import ZdsStyle
import Zelvane

Item {
    id: root

    property QtObject controller
    readonly property var texts: controller ? controller.texts : ({})
    readonly property var padding: controller ? controller.pagePadding(width)
                                              : ({ "left": 20, "right": 20, "top": 16, "bottom": 32 })

    objectName: "device-pairing-consume-screen"
    implicitWidth: 640
    implicitHeight: 900
    LayoutMirroring.enabled: controller ? controller.rightToLeft : false
    LayoutMirroring.childrenInherit: true

    DevicePairingPayloadStyle {
        id: payloadStyle
    }

    // The fields follow the controller when it clears or fills them.
    Connections {
        target: root.controller
        function onChanged() {
            if (authorizationField.text !== root.controller.authorizationText)
                authorizationField.text = root.controller.authorizationText
            if (codeField.text !== root.controller.codeText)
                codeField.text = root.controller.codeText
        }
    }

    Rectangle {
        anchors.fill: parent
        color: Zds.theme.colors.canvas
    }

    ToolBar {
        id: bar

        objectName: "device-pairing-consume-app-bar"
        width: parent.width
        ZdsText {
            objectName: "device-pairing-consume-title"
            anchors.verticalCenter: parent.verticalCenter
            anchors.left: parent.left
            anchors.leftMargin: 16
            text: root.texts.title || ""
            textStyle: Zds.theme.style("sectionTitle")
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
    }

    Flickable {
        id: scroller

        objectName: "device-pairing-consume-scroller"
        anchors.top: bar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        clip: true
        contentWidth: width
        contentHeight: content.implicitHeight + root.padding.top + root.padding.bottom
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: content

            x: root.padding.left
            y: root.padding.top
            width: scroller.width - root.padding.left - root.padding.right
            spacing: 24

            DevicePairingSection {
                objectName: "device-pairing-request-section"
                title: root.texts.requestSectionTitle || ""

                Column {
                    spacing: 0

                    DevicePairingParagraph {
                        text: root.texts.requestIntro || ""
                    }
                    Item { width: 1; height: 16 }
                    Item {
                        width: parent.width
                        height: 28
                        visible: root.controller.preparing
                        BusyIndicator {
                            objectName: "device-pairing-request-progress"
                            anchors.centerIn: parent
                            width: 28
                            height: 28
                            running: root.controller.preparing
                        }
                    }
                    Column {
                        width: parent.width
                        spacing: 0
                        visible: root.controller.showsRequest

                        DevicePairingQr {
                            id: qr
                            objectName: "device-pairing-request-qr"
                            payload: root.controller.showsRequest ? root.controller.requestPayload : ""
                        }
                        Item { width: 1; height: qr.encodable ? 12 : 0 }
                        DevicePairingNote {
                            objectName: "device-pairing-request-expiry"
                            tabularFigures: true
                            text: root.controller.requestExpiry
                        }
                        Item {
                            width: 1
                            height: 12
                            visible: instruction.visible
                        }
                        ZdsNotice {
                            id: instruction
                            objectName: "device-pairing-completion-code-instruction"
                            width: parent.width
                            visible: root.controller.completionCodeInstruction !== ""
                            tone: 5
                            message: root.controller.completionCodeInstruction
                            messageKey: "device-pairing-completion-code-instruction"
                            rightToLeft: root.controller.rightToLeft
                        }
                        Item { width: 1; height: 16 }
                        ZdsText {
                            width: parent.width
                            text: root.texts.requestLabel || ""
                            textStyle: Zds.theme.style("secondary")
                            horizontalAlignment: Text.AlignLeft
                        }
                        Item { width: 1; height: 4 }
                        ScrollView {
                            width: parent.width
                            height: Math.min(Math.max(requestText.contentHeight, 3 * payloadStyle.font.pixelSize * 1.5),
                                             5 * payloadStyle.font.pixelSize * 1.5) + requestText.topPadding
                                    + requestText.bottomPadding
                            LayoutMirroring.enabled: false
                            LayoutMirroring.childrenInherit: true
                            TextArea {
                                id: requestText
                                objectName: "device-pairing-candidate-request-text"
                                readOnly: true
                                text: root.controller.requestPayload
                                font: payloadStyle.font
                                color: payloadStyle.color
                                wrapMode: TextEdit.WrapAnywhere
                                horizontalAlignment: TextEdit.AlignLeft
                                selectByMouse: true
                                Accessible.name: root.texts.requestLabel || ""
                            }
                        }
                        Item { width: 1; height: 12 }
                        Item {
                            width: parent.width
                            height: copyButton.implicitHeight
                            ZdsButton {
                                id: copyButton
                                objectName: "device-pairing-copy-request-button"
                                anchors.left: parent.left
                                label: root.controller.copyRequestLabel
                                leading: root.controller.requestCopied ? "check" : "copy"
                                variant: 3
                                rightToLeft: root.controller.rightToLeft
                                onActivated: root.controller.copyRequest()
                            }
                        }
                    }
                    Item { width: 1; height: 12 }
                    DevicePairingNote {
                        text: root.texts.requestNote || ""
                    }
                    Item { width: 1; height: 8 }
                    Item {
                        width: parent.width
                        height: regenerate.implicitHeight
                        ZdsButton {
                            id: regenerate
                            objectName: "device-pairing-regenerate-request-button"
                            anchors.left: parent.left
                            label: root.texts.regenerateAction || ""
                            leading: "refresh"
                            variant: 4
                            enabled: root.controller.canRegenerate
                            rightToLeft: root.controller.rightToLeft
                            onActivated: root.controller.regenerate()
                        }
                    }
                }
            }

            DevicePairingSection {
                objectName: "device-pairing-complete-section"
                title: root.texts.completeSectionTitle || ""

                Column {
                    spacing: 0

                    DevicePairingParagraph {
                        text: root.texts.completeIntro || ""
                    }
                    Item { width: 1; height: 16 }
                    ZdsText {
                        width: parent.width
                        text: root.texts.authorizationLabel || ""
                        textStyle: Zds.theme.style("secondary")
                        horizontalAlignment: Text.AlignLeft
                    }
                    Item { width: 1; height: 4 }
                    ScrollView {
                        objectName: "device-pairing-consume-payload-box"
                        width: parent.width
                        height: Math.min(Math.max(authorizationField.contentHeight, 3 * payloadStyle.font.pixelSize * 1.5),
                                         5 * payloadStyle.font.pixelSize * 1.5) + authorizationField.topPadding
                                + authorizationField.bottomPadding
                        LayoutMirroring.enabled: false
                        LayoutMirroring.childrenInherit: true
                        Accessible.role: Accessible.Grouping
                        Accessible.name: root.texts.authorizationLabel || ""
                        TextArea {
                            id: authorizationField
                            objectName: "device-pairing-consume-payload-field"
                            placeholderText: root.texts.authorizationHint || ""
                            font: payloadStyle.font
                            color: payloadStyle.color
                            wrapMode: TextEdit.WrapAnywhere
                            horizontalAlignment: TextEdit.AlignLeft
                            selectByMouse: true
                            inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText | Qt.ImhMultiLine
                            onTextChanged: if (root.controller) root.controller.authorizationText = text
                        }
                    }
                    Item { width: 1; height: 12 }
                    Item {
                        width: parent.width
                        height: scanButton.implicitHeight
                        ZdsButton {
                            id: scanButton
                            objectName: "device-pairing-consume-scan-button"
                            anchors.left: parent.left
                            label: root.texts.scanAction || ""
                            leading: "camera"
                            variant: 3
                            enabled: root.controller.canScan
                            rightToLeft: root.controller.rightToLeft
                            onActivated: root.controller.scan()
                        }
                    }
                    Column {
                        width: parent.width
                        spacing: 0
                        visible: root.controller.codeRequired

                        Item { width: 1; height: 16 }
                        TextField {
                            id: codeField
                            objectName: "device-pairing-email-otp-field"
                            width: parent.width
                            label: root.texts.codeLabel || ""
                            placeholderText: root.texts.codeHint || ""
                            maximumLength: 6
                            validator: RegularExpressionValidator { regularExpression: /[0-9]{0,6}/ }
                            inputMethodHints: Qt.ImhDigitsOnly | Qt.ImhNoPredictiveText
                            // Codes read left to right in every language.
                            LayoutMirroring.enabled: false
                            horizontalAlignment: TextInput.AlignLeft
                            onTextChanged: if (root.controller) root.controller.codeText = text
                            // Enter completes the pairing, as the button does.
                            onAccepted: if (root.controller && root.controller.canComplete) root.controller.complete()
                        }
                        Item {
                            width: 1
                            height: 8
                            visible: codeHelp.visible
                        }
                        DevicePairingNote {
                            id: codeHelp
                            objectName: "device-pairing-email-otp-help"
                            tabularFigures: true
                            visible: text !== ""
                            text: root.controller.codeHelp
                        }
                    }
                    Item { width: 1; height: 12 }
                    DevicePairingNote {
                        text: root.texts.privacyNote || ""
                    }
                    Item {
                        width: 1
                        height: 12
                        visible: errorNotice.visible
                    }
                    ZdsNotice {
                        id: errorNotice
                        objectName: "device-pairing-consume-error"
                        width: parent.width
                        visible: root.controller.errorText !== ""
                        tone: 4
                        message: root.controller.errorText
                        messageKey: "device-pairing-consume-error-text"
                        rightToLeft: root.controller.rightToLeft
                    }
                    Item {
                        width: 1
                        height: 12
                        visible: statusNotice.visible
                    }
                    ZdsNotice {
                        id: statusNotice
                        objectName: "device-pairing-consume-status"
                        width: parent.width
                        visible: root.controller.statusText !== ""
                        tone: 2
                        message: root.controller.statusText
                        messageKey: "device-pairing-consume-status-text"
                        rightToLeft: root.controller.rightToLeft
                    }
                    Item { width: 1; height: 16 }
                    Item {
                        width: parent.width
                        height: confirm.implicitHeight
                        ZdsButton {
                            id: confirm
                            objectName: "device-pairing-consume-confirm-button"
                            width: parent.width
                            expand: true
                            label: root.texts.completeAction || ""
                            leading: root.controller.completing ? "" : "devicePair"
                            variant: 0
                            enabled: root.controller.canComplete
                            rightToLeft: root.controller.rightToLeft
                            onActivated: root.controller.complete()
                        }
                        BusyIndicator {
                            objectName: "device-pairing-consume-progress"
                            visible: root.controller.completing
                            running: visible
                            width: 18
                            height: 18
                            anchors.verticalCenter: parent.verticalCenter
                            anchors.left: parent.left
                            anchors.leftMargin: 16
                        }
                    }
                }
            }
        }
    }
}
