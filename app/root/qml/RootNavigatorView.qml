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

    // The bar lies where the page keeps room for it (`snackBarArea`, a rect
    // in the page's coordinates, when the page has one: the home shell keeps
    // it clear of its navigation and floating action), else along the bottom.
    ReadableMessageSnackBar {
        readonly property var area: page.item && page.item.snackBarArea ? page.item.snackBarArea : null

        objectName: "navigatorSnackBar"
        messenger: root.messenger
        x: area ? area.x : 16
        width: area ? area.width : Math.max(0, root.width - 32)
        y: area ? area.y + area.height - height : root.height - 12 - height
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
