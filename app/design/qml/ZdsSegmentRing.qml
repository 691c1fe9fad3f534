// The heartbeat ring: the painted ring (its own layer) and the centre content
// inset 22, shaken once per entry into failed. Its value text reads "lit/total".
import QtQuick
import Zelvane

ZdsShake {
    id: root
    property int lit: 0
    property int total: 30
    property int checkInState: 0
    property double size: 200
    property double thickness: 10
    default property alias content: centre.data
    readonly property alias ring: painter
    width: size
    height: size
    distance: 4
    trigger: painter.shakeCount > 0 ? painter.shakeCount : undefined
    Accessible.role: Accessible.Indicator
    Accessible.description: painter.valueText

    Item {
        width: root.size
        height: root.size
        ZdsSegmentRingItem {
            id: painter
            objectName: "ringPainter"
            x: -8
            y: -8
            width: root.size + 16
            height: root.size + 16
            lit: root.lit
            total: root.total
            checkInState: root.checkInState
            thickness: root.thickness
            hero: Zds.hero
        }
        Item {
            id: centre
            anchors.fill: parent
            anchors.margins: 22
        }
    }
}
