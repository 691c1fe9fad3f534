// The desktop header: below 980 px the heading with the export button under
// it (14 px below, at the end edge); from 980 px one line, the heading taking
// the free width, 20 px, and the button at the end, top-aligned.
import QtQuick
import Zelvane

Item {
    id: root

    property QtObject presentation
    signal exportRequested()
    property bool exportAvailable: true
    // An export runs, and its share done (0 to 1).
    property bool exportBusy: false
    property double exportProgress: 0

    readonly property bool stacked: presentation ? presentation.headerStacked(width) : true

    objectName: "vault-desktop-header"
    implicitHeight: !exportAvailable ? heading.implicitHeight
                    : stacked ? heading.implicitHeight + 14 + actions.height
                              : Math.max(heading.implicitHeight, actions.height)

    VaultScreenHeading {
        id: heading
        objectName: "vault-desktop-heading"
        anchors.left: parent.left
        width: root.stacked || !root.exportAvailable ? root.width : root.width - actions.width - 20
        copy: root.presentation ? root.presentation.copy : ({})
    }
    // The command actions: one button, wrapped with 10 px when stacked.
    Flow {
        id: actions
        objectName: "vault-header-actions"
        width: root.stacked ? root.width : (exportButton.visible ? exportButton.naturalWidth : 0)
        y: root.stacked ? heading.implicitHeight + 14 : 0
        anchors.right: parent.right
        spacing: 10
        layoutDirection: Qt.RightToLeft
        VaultScreenActionButton {
            id: exportButton
            objectName: "vault-header-export"
            maxWidth: actions.width
            visible: root.exportAvailable
            enabled: !root.exportBusy
            busy: root.exportBusy
            progress: root.exportProgress
            label: root.presentation ? root.presentation.copy.exportAction : ""
            glyph: "external"
            look: "outlined"
            onActivated: root.exportRequested()
        }
    }
}
