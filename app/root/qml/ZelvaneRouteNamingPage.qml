import QtQuick
import Zelvane

// The page that stands for a screen not in this build: its title and the
// route it was opened with.
Rectangle {
    id: root

    property QtObject controller

    objectName: "routeNamingPage"
    color: Zds.theme.colors.canvas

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
