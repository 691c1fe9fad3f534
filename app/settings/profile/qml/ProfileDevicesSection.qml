// The authorized-devices group: the count in its title with Manage, the first
// three devices with their status pills, then Add and Complete device access
// (both open the pairing page).
import QtQuick
import Zelvane

ProfileGroup {
    id: group

    property QtObject page

    objectName: "profile-devices-group"
    rightToLeft: page ? page.rightToLeft : false
    title: page ? page.devicesTitle : ""
    headerTrailing: Component {
        ZdsButton {
            objectName: "profile-manage-devices-button"
            variant: 4
            size: 0
            label: group.page ? group.page.labels.profileManageAction : ""
            Accessible.role: Accessible.Button
            Accessible.name: label
            onActivated: group.page.openDevices()
        }
    }

    Repeater {
        model: group.page ? group.page.deviceRows : []
        ProfileListRow {
            objectName: "profile-device-row-" + index
            glyph: modelData.glyph
            title: modelData.title
            subtitle: modelData.subtitle
            trailing: Component {
                ProfilePill {
                    objectName: "profile-device-pill"
                    label: modelData.badge
                    tone: modelData.tone
                }
            }
        }
    }
    ProfileListRow {
        objectName: "profile-add-device-row"
        glyph: "plus"
        subtitleMaxLines: 4
        title: group.page ? group.page.labels.profileAddAction : ""
        subtitle: group.page ? group.page.labels.profileAddDeviceSubtitle : ""
        trailing: Component {
            ZdsButton {
                objectName: "profile-add-device-button"
                variant: 3
                size: 0
                label: group.page.labels.profileAddAction
                Accessible.role: Accessible.Button
                Accessible.name: label
                onActivated: group.page.openPairing()
            }
        }
    }
    ProfileListRow {
        objectName: "profile-complete-device-access-row"
        glyph: "shieldCheck"
        subtitleMaxLines: 4
        title: group.page ? group.page.labels.profileCompleteDeviceAccessAction : ""
        subtitle: group.page ? group.page.labels.profileAddDeviceSubtitle : ""
        trailing: Component {
            ZdsButton {
                objectName: "profile-complete-device-access-button"
                variant: 3
                size: 0
                label: group.page.labels.profileCompleteDeviceAccessAction
                onActivated: group.page.openPairing()
            }
        }
    }
}
