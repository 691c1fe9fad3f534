import QtQuick
import Zelvane

// The page that stands for a screen not in this build: its title and the
// route it was opened with, and the way back to where it came from: the back
// button at its top start, Esc, the keyboard's back key and the mouse's back
// button.
Rectangle {
    id: root

    property QtObject controller

    function goBack() {
        if (root.controller)
            root.controller.goBack()
    }

    objectName: "routeNamingPage"
    color: Zds.theme.colors.canvas
    focus: true
    Keys.onEscapePressed: (event) => { root.goBack(); event.accepted = true }
    Keys.onBackPressed: (event) => { root.goBack(); event.accepted = true }
    // The page takes the keyboard when it shows, so that Esc reaches it.
    Component.onCompleted: forceActiveFocus()

    MouseArea {
        objectName: "routeNamingMouseBack"
        anchors.fill: parent
        acceptedButtons: Qt.BackButton
        onClicked: root.goBack()
    }

    ZdsButton {
        objectName: "routeNamingBack"
        x: 16
        y: 16
        label: root.controller ? root.controller.backLabel : ""
        variant: 4
        onActivated: root.goBack()
    }

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 480)
        spacing: 12

        ZdsText {
            objectName: "routeNamingTitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: root.controller ? root.controller.title : ""
            textStyle: Zds.theme.style("headline")
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        ZdsText {
            objectName: "routeNamingRoute"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            textFormat: Text.PlainText
            wrapMode: Text.WrapAnywhere
            text: root.controller ? root.controller.routeName : ""
            color: Zds.theme.colors.inkMuted
        }
    }
}
