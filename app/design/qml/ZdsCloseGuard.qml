// How the owner closes a sheet or a dialog: its close control, Escape and,
// for sheets, the handle dragged down or a tap outside all call request().
// Nothing closes while `active` is false (a save runs). When closing would
// lose what the owner typed (`typedInput`), it asks first, in a small modal
// dialog over it: "Keep editing" (Escape, a tap outside the question) leaves
// everything as it was, "Discard" closes. Closing is `closing()`; the host
// closes itself on it. `texts` holds the close control's label and the
// question's texts: close, question, discard, keep.
import QtQuick
import QtQuick.Controls
import ZdsStyle
import Zelvane

Item {
    id: guard

    property bool active: true
    property bool typedInput: false
    property var texts: ({})
    property bool rightToLeft: false
    readonly property bool asking: question.visible

    signal closing()

    function request() {
        if (!active || question.visible)
            return
        // Opened once the event that asked has been delivered: a click's
        // release outside the question would close it at once.
        if (typedInput)
            Qt.callLater(question.open)
        else
            guard.closing()
    }

    // Escape, while no popup above the host takes it.
    Shortcut {
        sequence: "Escape"
        enabled: guard.active && !question.visible
        onActivated: guard.request()
    }

    Popup {
        id: question
        parent: Overlay.overlay
        modal: true
        anchors.centerIn: parent
        width: Math.min(420, parent ? parent.width - 32 : 420)
        padding: 0
        background: null
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

        contentItem: ZelvaneDialogCard {
            objectName: "close-question"
            title: guard.texts.question || ""
            rightToLeft: guard.rightToLeft
            actions: [
                ZdsButton {
                    objectName: "close-question-keep"
                    label: guard.texts.keep || ""
                    variant: 4
                    onActivated: question.close()
                },
                ZdsButton {
                    objectName: "close-question-discard"
                    label: guard.texts.discard || ""
                    variant: 0
                    onActivated: {
                        question.close()
                        guard.closing()
                    }
                }
            ]
        }
    }
}
