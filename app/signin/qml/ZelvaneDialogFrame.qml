// A small dialog of the app: the dialog card with a close control at its top
// end corner (mirrored right to left). The close control and Escape go
// through a ZdsCloseGuard: nothing closes while `closable` is false (the
// control is then hidden: a step runs, or the dialog must be answered), and
// when closing would lose what the owner typed (`typedInput`) the guard asks
// first. `closing()` is the dialog's own way out, as its Cancel; `closeTexts`
// holds the guard's texts (closeGuardTexts; a route's `closeTexts`).
import QtQuick
import Zelvane

ZelvaneDialogCard {
    id: frame

    property bool closable: true
    property bool typedInput: false
    property var closeTexts: ({})
    readonly property bool asking: closeGuard.asking

    signal closing()

    // What the close control and Escape call.
    function requestClose() {
        closeGuard.request()
    }

    titleEndInset: closeControl.visible ? 28 : 0
    corner: [
        ZdsIconButton {
            id: closeControl
            objectName: "dialog-close"
            visible: closeGuard.active
            glyph: "close"
            tooltip: frame.closeTexts.close || ""
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.topMargin: 8
            anchors.rightMargin: 8
            onActivated: frame.requestClose()
        },
        ZdsCloseGuard {
            id: closeGuard
            // Only while the dialog shows (a popup's content stays when hidden).
            active: frame.closable && frame.visible
            typedInput: frame.typedInput
            texts: frame.closeTexts
            rightToLeft: frame.rightToLeft
            onClosing: frame.closing()
        }
    ]
}
