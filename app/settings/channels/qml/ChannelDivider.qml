// A hairline between the channel rows, with a little space above and below.
import QtQuick
import Zelvane

Item {
    width: parent ? parent.width : 360
    height: 17

    ZdsHairline {
        width: parent.width
        anchors.verticalCenter: parent.verticalCenter
    }
}
