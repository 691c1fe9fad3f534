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
    // Where the window's snack bars lie over this route, in its coordinates:
    // the screen's own area when it keeps one (the home shell keeps its
    // navigation and floating action clear), else undefined.
    readonly property var snackBarArea: {
        var screen = screenLoader.item;
        if (!screen || screen.snackBarArea === undefined)
            return undefined;
        var area = screen.snackBarArea;
        return Qt.rect(body.x + area.x, body.y + area.y, area.width, area.height);
    }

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
