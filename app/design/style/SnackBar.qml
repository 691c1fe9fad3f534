// The floating snack bar (a control the toolkit lacks) that shows the current
// bar of its messenger: a dark stadium, the message in the body style in
// white, the action in light gold and, with `showCloseIcon`, a close button.
// A bar asked for with keys carries them: its content under the bar's key,
// its action under the action's key (else "snackAction").
import QtQuick
import QtQuick.Templates as T
import Zelvane

T.Control {
    id: control

    property ZdsSnackBarMessenger messenger
    property bool showCloseIcon: false
    readonly property var zdsTheme: ZdsStyle.theme
    readonly property var zdsSettings: zdsTheme.components.snackBar

    visible: messenger !== null && messenger.showing
    implicitWidth: 360
    implicitHeight: Math.max(48, message.implicitHeight + 28)
    leftPadding: 20
    rightPadding: 8
    font: zdsTheme.data.style(zdsSettings.contentStyle).font
    clip: true
    Accessible.role: Accessible.AlertMessage
    Accessible.name: messenger ? messenger.message : ""

    background: Rectangle {
        objectName: "snackBarBox"
        radius: height / 2
        color: control.zdsSettings.background
    }

    contentItem: Item {
        objectName: control.messenger ? control.messenger.key : ""

        Text {
            id: message
            objectName: "snackMessage"
            anchors.left: parent.left
            anchors.right: trailing.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            text: control.messenger ? control.messenger.message : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: control.font
            color: control.zdsSettings.contentColor
        }
        Row {
            id: trailing
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            ZdsHeroScope {
                width: action.width
                height: action.height
                visible: control.messenger !== null && control.messenger.actionLabel !== ""
                Button {
                    id: action
                    objectName: control.messenger && control.messenger.actionKey !== "" ? control.messenger.actionKey
                                                                                           : "snackAction"
                    variant: "text"
                    text: control.messenger ? control.messenger.actionLabel : ""
                    contentItem: Text {
                        text: action.text
                        textFormat: Text.PlainText
                        font: action.font
                        color: control.zdsSettings.actionColor
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    onClicked: control.messenger.triggerAction()
                }
            }
            ToolButton {
                objectName: "snackClose"
                visible: control.showCloseIcon
                anchors.verticalCenter: parent.verticalCenter
                Accessible.name: "Close"
                contentItem: ZdsIcon {
                    glyph: "close"
                    size: 20
                    color: "white"
                }
                onClicked: control.messenger.hideCurrent()
            }
        }
    }
}
