// The "Add device" page of the authorizing device: an app bar with the title
// and a back button, then a scrolling column within the pairing page padding
// of the width: the request section (intro, the request field, its note, the
// error or status notice and the authorize button, a spinner while busy)
// and, once an authorization exists, the output section (intro, its QR code
// when the payload fits one, the expiry, the e-mail code note, the read-only
// payload and the copy button). Payload fields stay left to right. Binds to
// DevicePairingAuthorizeScreen (C++); every text is plain text.
import QtQuick
import QtQuick.Controls
import ZdsStyle
import Zelvane

Rectangle {
    id: root

    property QtObject controller
    property QtObject route
    readonly property var texts: controller.texts
    readonly property double side: controller.sidePadding(width)

    objectName: "device-pairing-screen"
    color: Zds.theme.colors.canvas
    LayoutMirroring.enabled: controller.rightToLeft
    LayoutMirroring.childrenInherit: true

    DevicePairingPayloadStyle { id: payloadStyle }

    Item {
        id: appBar

        objectName: "device-pairing-app-bar"
        width: root.width
        height: 56

        ZdsIconButton {
            id: back

            objectName: "device-pairing-back-button"
            anchors.left: parent.left
            anchors.leftMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            glyph: "close"
            tooltip: root.texts.title
            onActivated: if (root.route) root.route.finish()
        }
        ZdsText {
            objectName: "device-pairing-title"
            anchors.left: back.right
            anchors.leftMargin: 8
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            text: root.texts.title
            textStyle: Zds.theme.style("sectionTitle")
            horizontalAlignment: Text.AlignLeft
            elide: Text.ElideRight
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
    }

    Flickable {
        id: scroller

        objectName: "device-pairing-scroll"
        anchors.top: appBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentWidth: width
        contentHeight: column.height + 16 + 32
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: column

            x: root.side
            y: 16
            width: scroller.width - 2 * root.side

            DevicePairingSection {
                objectName: "device-pairing-request-section"
                title: root.texts.requestSectionTitle

                DevicePairingParagraph {
                    objectName: "device-pairing-request-intro"
                    text: root.texts.requestIntro
                }
                ZdsText {
                    objectName: "device-pairing-request-label"
                    text: root.texts.requestLabel
                    textStyle: Zds.theme.style("label")
                    horizontalAlignment: Text.AlignLeft
                }
                TextArea {
                    id: requestField

                    readonly property double lineHeight: payloadStyle.lineHeight > 0 ? payloadStyle.lineHeight : 18

                    objectName: "device-pairing-candidate-request-field"
                    height: Math.ceil(Math.min(Math.max(contentHeight, 3 * lineHeight), 5 * lineHeight)
                                      + topPadding + bottomPadding)
                    // A payload reads left to right in every language.
                    LayoutMirroring.enabled: false
                    horizontalAlignment: TextEdit.AlignLeft
                    font: payloadStyle.font
                    color: payloadStyle.color
                    wrapMode: TextEdit.WrapAnywhere
                    placeholderText: root.texts.requestHint
                    inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase | Qt.ImhMultiLine
                    Accessible.name: root.texts.requestLabel
                    text: root.controller.requestText
                    onTextChanged: if (text !== root.controller.requestText) root.controller.requestText = text
                }
                DevicePairingNote {
                    objectName: "device-pairing-request-note"
                    text: root.texts.requestNote
                }
                ZdsNotice {
                    objectName: "device-pairing-error"
                    visible: root.controller.errorText !== ""
                    tone: 4
                    message: root.controller.errorText
                }
                ZdsNotice {
                    objectName: "device-pairing-status"
                    visible: root.controller.statusText !== ""
                    tone: 2
                    message: root.controller.statusText
                }
                Item {
                    implicitHeight: confirm.implicitHeight

                    ZdsButton {
                        id: confirm

                        objectName: "device-pairing-confirm-button"
                        anchors.left: parent.left
                        label: root.texts.authorizeAction
                        variant: 0
                        leading: root.controller.busy ? "" : "shieldCheck"
                        enabled: !root.controller.busy
                        onActivated: root.controller.authorize()
                    }
                    BusyIndicator {
                        objectName: "device-pairing-confirm-progress"
                        anchors.left: confirm.right
                        anchors.leftMargin: 12
                        anchors.verticalCenter: confirm.verticalCenter
                        width: 18
                        height: 18
                        visible: root.controller.busy
                        running: root.controller.busy
                    }
                }
            }

            Item {
                width: 1
                height: 24
                visible: root.controller.hasOutput
            }

            DevicePairingSection {
                objectName: "device-pairing-output-section"
                visible: root.controller.hasOutput
                title: root.texts.outputSectionTitle

                DevicePairingParagraph {
                    objectName: "device-pairing-output-intro"
                    text: root.texts.outputIntro
                }
                DevicePairingQr {
                    objectName: "device-pairing-output-qr"
                    payload: root.controller.outputText
                }
                DevicePairingNote {
                    objectName: "device-pairing-expiry"
                    tabularFigures: true
                    text: root.controller.expiresAtText
                }
                ZdsNotice {
                    objectName: "device-pairing-email-code-instruction"
                    visible: root.controller.codeInstruction !== ""
                    tone: 5
                    message: root.controller.codeInstruction
                }
                ZdsText {
                    objectName: "device-pairing-output-label"
                    text: root.texts.outputLabel
                    textStyle: Zds.theme.style("label")
                    horizontalAlignment: Text.AlignLeft
                }
                TextArea {
                    id: outputField

                    readonly property double lineHeight: payloadStyle.lineHeight > 0 ? payloadStyle.lineHeight : 18

                    objectName: "device-pairing-authorization-payload-text"
                    height: Math.ceil(Math.min(Math.max(contentHeight, 3 * lineHeight), 5 * lineHeight)
                                      + topPadding + bottomPadding)
                    LayoutMirroring.enabled: false
                    horizontalAlignment: TextEdit.AlignLeft
                    readOnly: true
                    selectByMouse: true
                    font: payloadStyle.font
                    color: payloadStyle.color
                    wrapMode: TextEdit.WrapAnywhere
                    clip: true
                    Accessible.name: root.texts.outputLabel
                    text: root.controller.outputText
                }
                Item {
                    implicitHeight: copyButton.implicitHeight

                    ZdsButton {
                        id: copyButton

                        objectName: "device-pairing-copy-authorization-button"
                        anchors.left: parent.left
                        label: root.controller.copyLabel
                        variant: 3
                        leading: root.controller.copied ? "check" : "copy"
                        onActivated: root.controller.copyAuthorization()
                    }
                }
            }
        }
    }
}
