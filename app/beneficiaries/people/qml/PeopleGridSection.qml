// The wide layout's section: the header with the people and allocation line,
// then the cards in a grid on a surface (3 columns from 1040 px, else 2, 12
// px apart), or the empty state when there is nobody.
import QtQuick
import Zelvane

Column {
    id: root

    property QtObject controller
    property var copy: ({})
    property var rows: []
    property int peopleCount: 0
    property string meta
    signal opened(int rowIndex)

    readonly property int columns: controller ? controller.gridColumns(width) : 2
    readonly property double aspect: controller ? controller.gridAspect(width) : 1.38
    readonly property double cardWidth: Math.max(0, (width - 32 - (columns - 1) * 12) / columns)

    objectName: "people-grid-section"
    spacing: 0

    ZdsSectionHeader {
        title: root.copy.familyAndBeneficiaries || ""
        trailing: Component {
            ZdsText {
                objectName: "people-grid-meta"
                text: root.meta
                textStyle: Zds.theme.style("secondary")
            }
        }
    }
    ZdsSurface {
        objectName: "people-grid"
        visible: root.rows.length > 0 || root.peopleCount !== 0
        width: parent.width
        elevation: 1
        radius: 12
        implicitHeight: grid.implicitHeight + insetTop + insetBottom
        Grid {
            id: grid
            width: parent.width
            columns: root.columns
            spacing: 12
            Repeater {
                model: root.rows
                PeopleGridCard {
                    objectName: "people-grid-card-" + index
                    width: root.cardWidth
                    height: root.cardWidth / root.aspect
                    copy: root.copy
                    row: modelData
                    onOpened: root.opened(modelData.index)
                }
            }
        }
    }
    PeopleEmptyState {
        objectName: "people-grid-empty-state"
        visible: !(root.rows.length > 0 || root.peopleCount !== 0)
        width: parent.width
        copy: root.copy
    }
}
