// The support tickets page's section: one profile group titled "Zelvane
// support" with the Ticket pill; inside, the subject and details fields, the
// submit button (a spinner and "Sending..." while a ticket is created) and
// the tracked tickets; a dialog shows an opened ticket's request and
// replies. Binds to SupportTicketSection (C++).
import QtQuick
import QtQuick.Controls
import ZdsStyle
import Zelvane

ProfileGroup {
    id: root

    property QtObject controller
    property QtObject shell
    readonly property var texts: root.controller ? root.controller.texts : ({})
    readonly property bool submitting: root.controller ? root.controller.submitting : false

    objectName: "support-ticket-section"
    rightToLeft: root.controller ? root.controller.rightToLeft : Zds.rightToLeft
    title: root.texts.pageTitle || ""
    headerTrailing: Component {
        ProfilePill {
            objectName: "support-ticket-badge"
            label: root.texts.ticketBadge || ""
            tone: 0
        }
    }
    prebuiltList: Component {
        Column {
            id: body

            width: parent ? parent.width : 360
            spacing: 12

            TextField {
                id: subjectField

                objectName: "support-ticket-subject-field"
                width: body.width
                label: root.texts.subjectLabel || ""
                placeholderText: root.texts.subjectHint || ""
                maximumLength: 160
                helperText: length + "/160"
                enabled: !root.submitting
                onTextEdited: root.controller.setSubjectText(text)
                onAccepted: detailsField.forceActiveFocus()
                Component.onCompleted: text = root.controller ? root.controller.subjectText : ""
            }
            Column {
                width: body.width
                spacing: 4

                ZdsText {
                    width: parent.width
                    text: root.texts.detailsLabel || ""
                    textStyle: Zds.theme.style("label")
                    horizontalAlignment: Text.AlignLeft
                }
                TextArea {
                    id: detailsField

                    readonly property real lineHeight: font.pixelSize * 1.4

                    objectName: "support-ticket-body-field"
                    width: parent.width
                    height: Math.max(3 * lineHeight, Math.min(6 * lineHeight, contentHeight)) + topPadding + bottomPadding
                    placeholderText: root.texts.detailsHint || ""
                    wrapMode: TextEdit.Wrap
                    enabled: !root.submitting
                    onTextChanged: {
                        if (length > 4000)
                            remove(4000, length);
                        root.controller.setDetailsText(text);
                    }
                    Component.onCompleted: text = root.controller ? root.controller.detailsText : ""
                }
                ZdsText {
                    objectName: "support-ticket-body-counter"
                    width: parent.width
                    text: detailsField.length + "/4000"
                    textStyle: Zds.theme.style("caption")
                    horizontalAlignment: Text.AlignRight
                }
            }
            Connections {
                target: root.controller
                function onTextsReset() {
                    subjectField.text = root.controller.subjectText;
                    detailsField.text = root.controller.detailsText;
                }
            }
            Item {
                width: body.width
                height: submitButton.height

                ZdsButton {
                    id: submitButton

                    objectName: "support-ticket-submit-button"
                    width: parent.width
                    expand: true
                    label: root.submitting ? (root.texts.sendingLabel || "") : (root.texts.openTicketAction || "")
                    leading: root.submitting ? "" : "send"
                    variant: 0
                    enabled: !root.submitting
                    rightToLeft: root.rightToLeft
                    onActivated: root.controller.submit()
                }
                BusyIndicator {
                    objectName: "support-ticket-submit-spinner"
                    width: 16
                    height: 16
                    x: 20
                    anchors.verticalCenter: parent.verticalCenter
                    visible: root.submitting
                    running: visible
                }
            }
            SupportTicketList {
                width: body.width
                controller: root.controller
            }
        }
    }

    Dialog {
        id: detailDialog

        readonly property var detail: root.controller ? root.controller.detail : ({})

        objectName: "support-ticket-detail-dialog"
        parent: Overlay.overlay
        modal: true
        visible: root.controller ? root.controller.detailOpen : false
        x: parent ? (parent.width - width) / 2 : 0
        y: parent ? (parent.height - height) / 2 : 0
        width: Math.min(520 + leftPadding + rightPadding, parent ? parent.width - 48 : 520)
        height: Math.min(implicitHeight, parent ? parent.height - 48 : 600)
        title: detailDialog.detail.title || ""
        standardButtons: Dialog.Close
        onClosed: {
            if (root.controller)
                root.controller.closeDetails();
        }
        Component.onCompleted: standardButton(Dialog.Close).objectName = "support-ticket-detail-close"

        Flickable {
            anchors.fill: parent
            implicitHeight: detailColumn.implicitHeight
            contentHeight: detailColumn.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            LayoutMirroring.enabled: root.rightToLeft
            LayoutMirroring.childrenInherit: true

            Column {
                id: detailColumn

                width: parent.width
                spacing: 8

                ZdsText {
                    objectName: "support-ticket-detail-subject"
                    width: parent.width
                    text: detailDialog.detail.subject || ""
                    textStyle: Zds.theme.style("sectionTitle")
                    horizontalAlignment: Text.AlignLeft
                    wrapMode: Text.WordWrap
                }
                ZdsText {
                    width: parent.width
                    text: root.texts.requestHeading || ""
                    textStyle: Zds.theme.style("label")
                    horizontalAlignment: Text.AlignLeft
                }
                ZdsText {
                    objectName: "support-ticket-detail-body"
                    width: parent.width
                    text: detailDialog.detail.body || ""
                    textStyle: Zds.theme.style("body")
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignLeft
                    wrapMode: Text.WordWrap
                }
                ZdsText {
                    width: parent.width
                    text: root.texts.repliesLabel || ""
                    textStyle: Zds.theme.style("label")
                    horizontalAlignment: Text.AlignLeft
                }
                ZdsText {
                    objectName: "support-ticket-detail-no-replies"
                    width: parent.width
                    visible: !detailDialog.detail.replies || detailDialog.detail.replies.length === 0
                    text: root.texts.noReplies || ""
                    textStyle: Zds.theme.style("secondary")
                    horizontalAlignment: Text.AlignLeft
                }
                Repeater {
                    model: detailDialog.detail.replies || []

                    Column {
                        required property var modelData

                        width: detailColumn.width
                        spacing: 2

                        ZdsText {
                            width: parent.width
                            text: modelData.meta
                            textStyle: Zds.theme.style("caption")
                            horizontalAlignment: Text.AlignLeft
                        }
                        ZdsText {
                            width: parent.width
                            text: modelData.body
                            textStyle: Zds.theme.style("body")
                            textFormat: Text.PlainText
                            horizontalAlignment: Text.AlignLeft
                            wrapMode: Text.WordWrap
                        }
                    }
                }
            }
        }
    }
}
