// The synchronization and export group: the sync phase, the network with the
// queued operations, and the vault export.
import QtQuick
import Zelvane

ProfileGroup {
    id: group

    property QtObject page
    readonly property var sync: page ? page.syncRows : ({})

    objectName: "profile-sync-group"
    rightToLeft: page ? page.rightToLeft : false
    title: page ? page.labels.profileSyncTitle : ""

    ProfileListRow {
        objectName: "profile-sync-state-row"
        glyph: "refresh"
        title: group.page ? group.page.labels.profileSyncStateTitle : ""
        subtitle: group.sync.stateSubtitle || ""
        trailing: Component {
            ProfilePill {
                objectName: "profile-sync-state-pill"
                label: group.sync.statePill || ""
                tone: group.sync.stateTone || 0
            }
        }
    }
    ProfileListRow {
        objectName: "profile-sync-network-row"
        glyph: "globe"
        title: group.sync.networkTitle || ""
        subtitle: group.sync.networkSubtitle || ""
        trailing: Component {
            ProfilePill {
                objectName: "profile-sync-network-pill"
                label: group.sync.networkPill || ""
                tone: group.sync.networkTone || 0
            }
        }
    }
    ProfileListRow {
        objectName: "profile-export-row"
        glyph: "download"
        title: group.page ? group.page.labels.profileEncryptedKitTitle : ""
        subtitle: group.page ? group.page.labels.profileEncryptedKitSubtitle : ""
        trailing: Component {
            ZdsIconButton {
                objectName: "profile-encrypted-kit-button"
                glyph: "chevronRight"
                tooltip: group.page.labels.profileEncryptedKitTitle
                onActivated: group.page.runExport()
            }
        }
    }
}
