// The narrow layout's section: the "Family" header, then every row on a
// surface, separated by hairlines.
import QtQuick
import Zelvane

Column {
    id: root

    property var copy: ({})
    property var rows: []
    signal opened(int rowIndex)
    signal previewRequested(int rowIndex)

    objectName: "people-list-section"

    ZdsSectionHeader {
        title: root.copy.family || ""
    }
    ZdsSurface {
        width: parent.width
        elevation: 1
        radius: 12
        insetLeft: 0
        insetRight: 0
        insetTop: 0
        insetBottom: 0
        implicitHeight: list.implicitHeight
        Column {
            id: list
            width: parent.width
            Repeater {
                model: root.rows
                PeopleListRow {
                    objectName: "people-list-row-" + index
                    width: list.width
                    copy: root.copy
                    row: modelData
                    divided: index > 0
                    onOpened: root.opened(modelData.index)
                    onPreviewRequested: root.previewRequested(modelData.index)
                }
            }
        }
    }
}
