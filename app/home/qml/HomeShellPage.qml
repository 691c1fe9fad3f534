// One destination's page inside the shell: aligned to the top centre and at
// most 1180 px wide.
import QtQuick

Item {
    id: root
    default property alias content: frame.data
    readonly property double maxWidth: 1180

    Item {
        id: frame
        objectName: "home-shell-page-frame"
        width: Math.min(root.width, root.maxWidth)
        height: root.height
        x: (root.width - width) / 2
    }
}
