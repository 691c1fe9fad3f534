// The living card with each mark shape and in each urgency, on the canvas:
// seven shapes in the normal palette, the shield also in the soon and alert
// palettes, a heirs card whose shares leave a rest (drawn as a ring), a
// card at partial coverage and an orbit centred on a ring in the content. Meant to be shown under reduced motion, where
// every mark is fully formed at once.
import QtQuick
import Zelvane

Rectangle {
    id: root
    readonly property var shapeNames: ["shield", "key", "seal", "heirs", "orbit", "spark", "pulse"]
    readonly property var urgencyNames: ["normal", "soon", "alert"]
    color: "#FFF5F4F0"
    width: 3 * 360 + 4 * 32
    height: grid.implicitHeight + 64

    component Label: Column {
        property string title
        property string detail
        spacing: 4
        width: parent ? parent.width : 0
        ZdsText {
            width: parent.width
            text: parent.title
            textStyle: Zds.theme.style("sectionTitle")
            color: "#FFF5EAD0"
        }
        ZdsText {
            width: parent.width
            text: parent.detail
            textStyle: Zds.theme.style("body")
            color: "#B3F5EAD0"
        }
    }

    Grid {
        id: grid
        x: 32
        y: 32
        columns: 3
        columnSpacing: 32
        rowSpacing: 32

        Repeater {
            model: 7
            ZdsLivingCard {
                id: shapeCard
                required property int index
                objectName: "shape-" + root.shapeNames[index]
                width: 360
                shape: index
                trailingMark: true
                Label { title: root.shapeNames[shapeCard.index]; detail: "normal" }
            }
        }
        Repeater {
            model: 2
            ZdsLivingCard {
                id: urgencyCard
                required property int index
                objectName: "urgency-" + root.urgencyNames[index + 1]
                width: 360
                shape: 0
                urgency: index + 1
                trailingMark: true
                Label { title: "shield"; detail: root.urgencyNames[urgencyCard.index + 1] }
            }
        }
        ZdsLivingCard {
            objectName: "heirs-rest"
            width: 360
            shape: 3
            shares: [0.5, 0.3]
            urgency: 2
            trailingMark: true
            Label { title: "heirs 0.5 + 0.3"; detail: "rest 0.2 as a ring" }
        }
        ZdsLivingCard {
            objectName: "coverage"
            width: 360
            shape: 2
            compact: true
            coverage: 0.6
            urgency: 1
            trailingMark: true
            Label { title: "seal, compact"; detail: "coverage 0.6" }
        }
        ZdsLivingCard {
            objectName: "anchored"
            width: 360
            shape: 4
            markAnchor: anchorRing
            markExtent: 120 + 36
            Row {
                spacing: 36
                x: 18
                ZdsSegmentRing { id: anchorRing; objectName: "anchorRing"; size: 120; lit: 20; total: 30 }
                Label { width: 150; title: "orbit on a ring"; detail: "anchored"; anchors.verticalCenter: parent.verticalCenter }
            }
        }
    }
}
