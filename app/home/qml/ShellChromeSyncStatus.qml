// The sidebar's sync block: the tone dot with the sync label, then 6 px
// below the active-devices label and the last-observation line.
import QtQuick
import Zelvane

Column {
    id: root
    objectName: "shellChromeSyncStatus"
    property ShellChromeModel model
    property bool rightToLeft: Zds.rightToLeft
    LayoutMirroring.enabled: rightToLeft
    LayoutMirroring.childrenInherit: true
    readonly property var small: Zds.theme.style("caption")
    spacing: 0

    ZdsStatusDot {
        objectName: "shellSyncDot"
        label: root.model ? root.model.syncLabel : ""
        tone: root.model ? root.model.syncTone : 3
        anchors.left: parent.left
    }
    Item { width: 1; height: 6 }
    Text {
        objectName: "shellActiveDevices"
        width: root.width
        text: root.model ? root.model.activeDevicesLabel : ""
        font.family: root.small.font.family
        font.pixelSize: root.small.font.pixelSize * Zds.textScale
        font.weight: 560
        color: Zds.theme.colors.dark
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
    }
    ZdsText {
        objectName: "shellLastObservation"
        width: root.width
        text: root.model ? root.model.lastObservation : ""
        textStyle: root.small
        horizontalAlignment: Text.AlignLeft
    }
}
