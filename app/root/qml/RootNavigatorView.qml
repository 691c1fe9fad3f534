import QtQuick
import QtQuick.Controls
import QtQml.Models
import Zelvane

// The root navigator's stack as the window shows it: the current page, and
// every dialog route above it as a modal popup. Each view gets its route's
// controller and the route (to finish it) as the properties `controller`
// and `route`. The popup draws no box of its own: the dialog's view is its
// card (rounded), so nothing square shows at the card's corners. The window's snack bars float at the bottom of the page, under
// the dialogs' barrier.
Item {
    id: root

    required property QtObject navigator
    // The window's snack-bar messenger, when it has one.
    property ZdsSnackBarMessenger messenger: null

    implicitWidth: 640
    implicitHeight: 480

    function showRoute(loader, route) {
        if (route)
            loader.setSource(route.viewSource, { "controller": route.controller, "route": route })
        else
            loader.source = ""
    }

    Component.onCompleted: navigator.mounted = true
    Component.onDestruction: navigator.mounted = false

    Loader {
        id: page

        property QtObject route: root.navigator.currentPage

        objectName: "navigatorPage"
        anchors.fill: parent
        onRouteChanged: root.showRoute(page, route)
        Component.onCompleted: root.showRoute(page, route)
    }

    ReadableMessageSnackBar {
        objectName: "navigatorSnackBar"
        messenger: root.messenger
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.bottomMargin: 12
        z: 1
    }

    Instantiator {
        model: root.navigator.popupRoutes

        delegate: Popup {
            id: popup

            required property QtObject modelData

            objectName: "navigatorPopup"
            parent: root
            anchors.centerIn: parent
            modal: true
            visible: true
            closePolicy: Popup.NoAutoClose
            padding: 0
            background: null

            contentItem: Loader {
                objectName: "navigatorPopupContent"
                Component.onCompleted: root.showRoute(this, popup.modelData)
            }
        }
    }
}
