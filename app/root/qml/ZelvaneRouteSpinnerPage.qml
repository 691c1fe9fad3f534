import QtQuick
import Zelvane

// A page with only a centred progress indicator, 28 x 28 with a 2.4 px
// stroke, inside the safe area.
Rectangle {
    id: root

    property QtObject controller

    objectName: "routeSpinnerPage"
    color: Zds.theme.colors.canvas

    ZelvaneRouteSpinner {
        anchors.centerIn: parent
    }
}
