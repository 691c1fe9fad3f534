// One vault notice: a box (radius 12) in the tone's background, the icon
// (20 px) and the message in the tone's foreground, the actions wrapped 8 px
// apart below the message; one accessibility container. `notice` is
// {key, icon, tone: "info" | "warning" | "critical", text, actions:
// [{key, label, style: "tonal" | "outlined", enabled, action}]}. The keys are
// the elements' object names as they stand ("vault-notice-locked-assets"); a
// button without a key of its own is named after its notice and its place
// ("vault-notice-locked-assets-action-0").
import QtQuick
import Zelvane

Rectangle {
    id: root

    property var notice: ({})
    signal actionTriggered(string action)

    // ZdsTone indexes: info 5, warning 3, critical 4.
    readonly property int toneIndex: notice.tone === "critical" ? 4 : (notice.tone === "warning" ? 3 : 5)
    readonly property var toneColors: Zds.theme.tone(toneIndex)
    readonly property var actions: notice.actions || []

    // The icons the glyph set names otherwise.
    function glyphOf(name) {
        const names = { "share": "external", "warning": "alertCircle", "delete": "trash", "save": "check",
                        "add": "plus", "cloudUpload": "refresh", "syncProblem": "refresh" };
        return names[name] !== undefined ? names[name] : (name || "info");
    }

    objectName: notice.key || "vault-notice"
    color: toneColors.background
    radius: 12
    implicitHeight: body.implicitHeight + 24
    Accessible.role: toneIndex === 4 ? Accessible.AlertMessage : Accessible.Grouping
    Accessible.name: notice.text || ""

    Row {
        id: body
        x: 14
        y: 12
        width: root.width - 28
        spacing: 10
        ZdsIcon {
            objectName: "vault-notice-icon"
            glyph: root.glyphOf(root.notice.icon)
            size: 20
            color: root.toneColors.foreground
        }
        Column {
            width: body.width - 30
            spacing: 8
            ZdsText {
                objectName: "vault-notice-text"
                width: parent.width
                text: root.notice.text || ""
                textStyle: Zds.theme.style("secondary")
                color: root.toneColors.foreground
                horizontalAlignment: Text.AlignLeft
                Accessible.ignored: true
            }
            Flow {
                objectName: "vault-notice-actions"
                visible: root.actions.length > 0
                width: parent.width
                spacing: 8
                Repeater {
                    model: root.actions
                    VaultScreenActionButton {
                        objectName: modelData.key || (root.objectName + "-action-" + index)
                        label: modelData.label || ""
                        look: modelData.style === "outlined" ? "outlined" : "tonal"
                        enabled: modelData.enabled !== false
                        maxWidth: parent.width
                        onActivated: root.actionTriggered(modelData.action || "")
                    }
                }
            }
        }
    }
}
