import QtQuick
import Zelvane

// One route's content: the screen its controller shows now. A framed screen
// sits as the body of a page scaffold inside the window's safe area; a bare
// one fills the route. A new screen of the controller replaces the loaded one.
Item {
    id: root

    property QtObject controller
    property QtObject route
    // The window's safe-area insets (none on the desktop).
    property var safeInsets: ({ "left": 0, "top": 0, "right": 0, "bottom": 0 })

    objectName: "routeView"
    implicitWidth: 640
    implicitHeight: 480

    function load() {
        if (!root.controller || root.controller.screenView.toString() === "") {
            screenLoader.source = ""
            return
        }
        var properties = { "controller": root.controller.screen }
        screenLoader.setSource(root.controller.screenView, properties)
    }

    Connections {
        target: root.controller
        function onScreenChanged() { root.load() }
    }
    Component.onCompleted: load()

    Rectangle {
        objectName: "routePageScaffold"
        anchors.fill: parent
        visible: root.controller && root.controller.framed
        color: Zds.theme.colors.canvas
    }

    Item {
        id: body

        objectName: root.controller && root.controller.framed ? "routePageBody" : "routeBareBody"
        anchors.fill: parent
        anchors.leftMargin: root.controller && root.controller.framed ? root.safeInsets.left : 0
        anchors.topMargin: root.controller && root.controller.framed ? root.safeInsets.top : 0
        anchors.rightMargin: root.controller && root.controller.framed ? root.safeInsets.right : 0
        anchors.bottomMargin: root.controller && root.controller.framed ? root.safeInsets.bottom : 0

        Loader {
            id: screenLoader

            objectName: "routeScreen"
            anchors.fill: parent
            onLoaded: {
                if (item.hasOwnProperty("route"))
                    item.route = root.route
            }
        }
    }
}
