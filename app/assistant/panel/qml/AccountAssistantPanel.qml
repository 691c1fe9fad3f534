// The assistant panel on a design-system surface, at most 400 wide and 70 %
// of the window's height, its content scrolling: header with the close
// button, subtitle, the countdown, near-end warning, existing notice and input
// status of an active conversation, the mode buttons, the question field with
// Send, a progress bar while busy, the failure, the owner's question as sent
// on the trailing side and its answer on the leading side (both mirrored in
// a right-to-left language), and the captions.
// Binds to AccountAssistantPanelModel (`model`); its controls call the
// floating button (`fab`, ZelvaneAccountAssistantFab), none without one.
import QtQuick
import QtQuick.Controls
import ZdsStyle
import Zelvane

Item {
    id: root

    property QtObject model
    property QtObject fab: null
    property double maxHeight: (Window.height > 0 ? Window.height : 800) * 0.7
    readonly property var texts: model ? model.texts : ({})
    readonly property var layout: model ? model.layout : ({})

    objectName: "account-assistant-panel"
    implicitWidth: 400
    implicitHeight: Math.min(content.implicitHeight + card.insetTop + card.insetBottom, maxHeight)
    LayoutMirroring.enabled: model ? model.rightToLeft : false
    LayoutMirroring.childrenInherit: true

    // One side of a text turn: selectable text in a bubble at most 85 % of
    // the row wide, on the trailing edge for the owner and on the leading
    // edge for the assistant.
    component Turn: Item {
        id: turn
        property string text
        property bool owner: false
        property string textName
        readonly property double padding: 12
        height: bubble.height
        Rectangle {
            id: bubble
            objectName: turn.textName + "-bubble"
            anchors.left: turn.owner ? undefined : parent.left
            anchors.right: turn.owner ? parent.right : undefined
            width: words.width + 2 * turn.padding
            height: words.height + 2 * turn.padding * 0.7
            radius: 12
            color: turn.owner ? Zds.theme.colors.goldWash : Zds.theme.colors.canvas
            TextEdit {
                id: words
                objectName: turn.textName
                x: turn.padding
                y: turn.padding * 0.7
                width: Math.min(Math.ceil(implicitWidth), Math.floor(turn.width * 0.85) - 2 * turn.padding)
                text: turn.text
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                textFormat: TextEdit.PlainText
                horizontalAlignment: TextEdit.AlignLeft
                color: Zds.theme.colors.ink
                font: Zds.theme.style("body").font
            }
        }
    }

    ZdsSurface {
        id: card
        objectName: "account-assistant-surface"
        anchors.fill: parent
        elevation: 2
        radius: 16

        Flickable {
            id: scroll
            objectName: "account-assistant-scroll"
            width: card.width - card.insetLeft - card.insetRight
            height: card.height - card.insetTop - card.insetBottom
            contentWidth: width
            contentHeight: content.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            Column {
                id: content
                width: scroll.width
                spacing: 10

                // 1. Header.
                Item {
                    width: parent.width
                    height: Math.max(title.implicitHeight, close.implicitHeight)
                    ZdsIcon {
                        id: spark
                        anchors.left: parent.left
                        anchors.verticalCenter: parent.verticalCenter
                        glyph: "spark"
                        size: 20
                        color: Zds.theme.colors.goldDeep
                    }
                    ZdsText {
                        id: title
                        objectName: "account-assistant-title"
                        anchors.left: spark.right
                        anchors.leftMargin: 8
                        anchors.right: close.left
                        anchors.verticalCenter: parent.verticalCenter
                        text: root.texts.title || ""
                        textStyle: Zds.theme.style("headline")
                        horizontalAlignment: Text.AlignLeft
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                    ZdsIconButton {
                        id: close
                        objectName: "account-assistant-close"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        glyph: "close"
                        tooltip: root.texts.close || ""
                        onActivated: if (root.fab) root.fab.close()
                    }
                }

                // 2. Subtitle.
                ZdsText {
                    objectName: "account-assistant-subtitle"
                    width: parent.width
                    text: root.texts.subtitle || ""
                    textStyle: Zds.theme.style("secondary")
                    horizontalAlignment: Text.AlignLeft
                }

                // 3. The active conversation's lines.
                Column {
                    objectName: "account-assistant-status"
                    width: parent.width
                    spacing: 4
                    visible: root.layout.active === true
                    Row {
                        spacing: 8
                        visible: root.layout.showCountdown === true
                        ZdsText {
                            objectName: "account-assistant-duration"
                            text: root.texts.duration || ""
                            textStyle: Zds.theme.style("secondary")
                        }
                        ZdsText {
                            objectName: "account-assistant-countdown"
                            text: root.layout.countdown || ""
                            textStyle: Zds.theme.style("label")
                            LayoutMirroring.enabled: false
                        }
                    }
                    ZdsText {
                        objectName: "account-assistant-near-end"
                        width: parent.width
                        visible: root.layout.showNearEnd === true
                        text: root.texts.nearEnd || ""
                        textStyle: Zds.theme.style("label")
                        color: "#FFA15C00"
                        horizontalAlignment: Text.AlignLeft
                        Accessible.role: Accessible.AlertMessage
                        Accessible.name: text
                    }
                    ZdsText {
                        objectName: "account-assistant-existing"
                        width: parent.width
                        visible: root.layout.showExisting === true
                        text: root.texts.existing || ""
                        textStyle: Zds.theme.style("body")
                        horizontalAlignment: Text.AlignLeft
                    }
                    ZdsText {
                        objectName: "account-assistant-input-status"
                        width: parent.width
                        text: root.layout.inputStatus || ""
                        textStyle: Zds.theme.style("secondary")
                        horizontalAlignment: Text.AlignLeft
                    }
                }

                // 4. Buttons.
                Flow {
                    objectName: "account-assistant-buttons"
                    width: parent.width
                    spacing: 8
                    ZdsButton {
                        objectName: "account-assistant-text"
                        visible: root.layout.active === true
                        label: root.texts.resumeText || ""
                        variant: 3
                        size: 0
                        enabled: root.layout.textEnabled === true
                        onActivated: if (root.fab) root.fab.continueText()
                    }
                    ZdsButton {
                        objectName: "account-assistant-resume"
                        visible: root.layout.active === true
                        label: root.texts.resume || ""
                        variant: 3
                        size: 0
                        enabled: root.layout.resumeVoiceEnabled === true
                        onActivated: if (root.fab) root.fab.resumeVoice()
                    }
                    ZdsIconButton {
                        objectName: "account-assistant-mute"
                        visible: root.layout.active === true && root.layout.showMute === true
                        glyph: root.layout.muteGlyph || "microphone"
                        tooltip: root.layout.muteTooltip || ""
                        enabled: root.layout.muteEnabled === true
                        onActivated: if (root.fab) root.fab.toggleMute()
                    }
                    ZdsButton {
                        objectName: "account-assistant-stop"
                        visible: root.layout.active === true
                        label: root.texts.stop || ""
                        variant: 5
                        size: 0
                        enabled: root.layout.stopEnabled === true
                        onActivated: if (root.fab) root.fab.stop()
                    }
                    ZdsButton {
                        objectName: "account-assistant-start-text"
                        visible: root.layout.active !== true
                        label: root.texts.text || ""
                        variant: 0
                        size: 0
                        enabled: root.layout.startTextEnabled === true
                        onActivated: if (root.fab) root.fab.startText()
                    }
                    ZdsButton {
                        objectName: "account-assistant-start-voice"
                        visible: root.layout.active !== true
                        label: root.texts.voice || ""
                        variant: 3
                        size: 0
                        enabled: root.layout.startVoiceEnabled === true
                        onActivated: if (root.fab) root.fab.startVoice()
                    }
                }

                // 5. The question and Send.
                Column {
                    width: parent.width
                    spacing: 6
                    visible: root.layout.showQuestion === true
                    ZdsText {
                        width: parent.width
                        text: root.texts.question || ""
                        textStyle: Zds.theme.style("secondary")
                        horizontalAlignment: Text.AlignLeft
                    }
                    TextArea {
                        id: question
                        objectName: "global-account-assistant-question"
                        width: parent.width
                        readonly property double lineHeight: font.pixelSize * 1.4
                        height: Math.min(Math.max(implicitHeight, 2 * lineHeight + topPadding + bottomPadding),
                                         4 * lineHeight + topPadding + bottomPadding)
                        wrapMode: TextEdit.Wrap
                        textFormat: TextEdit.PlainText
                        inputMethodHints: Qt.ImhMultiLine
                        enabled: root.layout.questionEnabled === true
                        text: root.model ? root.model.question : ""
                        onTextChanged: {
                            if (!root.model)
                                return;
                            if (text.length > root.model.questionMaxLength)
                                text = text.substring(0, root.model.questionMaxLength);
                            else if (text !== root.model.question)
                                root.model.question = text;
                        }
                        Accessible.name: root.texts.question || ""
                    }
                    ZdsButton {
                        objectName: "global-account-assistant-submit"
                        anchors.right: parent.right
                        label: root.texts.send || ""
                        trailing: "send"
                        variant: 0
                        size: 0
                        enabled: root.layout.sendEnabled === true
                        onActivated: if (root.fab) root.fab.send()
                    }
                }

                // 6. Busy.
                ProgressBar {
                    objectName: "account-assistant-progress"
                    width: parent.width
                    visible: root.layout.showProgress === true
                    indeterminate: true
                }

                // 7. The failure.
                ZdsText {
                    objectName: "account-assistant-failure"
                    width: parent.width
                    visible: root.layout.showFailure === true
                    text: root.layout.failureText || ""
                    textStyle: Zds.theme.style("body")
                    color: Zds.theme.colors.error
                    horizontalAlignment: Text.AlignLeft
                    Accessible.role: Accessible.AlertMessage
                    Accessible.name: text
                }

                // 8. The owner's question as sent and its answer; 9. the captions.
                Turn {
                    width: parent.width
                    visible: root.layout.showSentQuestion === true
                    owner: true
                    textName: "account-assistant-sent-question"
                    text: root.layout.sentQuestion || ""
                }
                Turn {
                    width: parent.width
                    visible: root.layout.showAnswer === true
                    textName: "global-account-assistant-answer"
                    text: root.layout.answer || ""
                }
                TextEdit {
                    objectName: "account-assistant-user-captions"
                    width: parent.width
                    visible: root.layout.showUserCaption === true
                    text: root.layout.userCaption || ""
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    horizontalAlignment: TextEdit.AlignLeft
                    color: Zds.theme.colors.inkSecondary
                    font: Zds.theme.style("body").font
                }
                TextEdit {
                    objectName: "account-assistant-output-captions"
                    width: parent.width
                    visible: root.layout.showAssistantCaption === true
                    text: root.layout.assistantCaption || ""
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    horizontalAlignment: TextEdit.AlignLeft
                    color: Zds.theme.colors.ink
                    font: Zds.theme.style("body").font
                }
            }
        }
    }
}
