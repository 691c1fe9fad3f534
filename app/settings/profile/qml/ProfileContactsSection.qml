// The contacts and recovery group: the account e-mail (none shown without
// one), then the recovery e-mail and Telegram rows whose Add opens the
// channels page.
import QtQuick
import Zelvane

ProfileGroup {
    id: group

    property QtObject page

    objectName: "profile-contacts-group"
    rightToLeft: page ? page.rightToLeft : false
    title: page ? page.contactsTitle : ""

    ProfileListRow {
        objectName: "profile-primary-email-row"
        glyph: "mail"
        title: group.page ? group.page.labels.profilePrimaryEmailTitle : ""
        subtitle: group.page ? group.page.email : ""
        trailing: Component {
            ProfilePill {
                label: group.page.labels.profileVerifiedFeminineBadge
                tone: 2
            }
        }
    }
    ProfileListRow {
        objectName: "profile-recovery-email-row"
        glyph: "atSign"
        title: group.page ? group.page.labels.profileRecoveryEmailTitle : ""
        subtitle: group.page ? group.page.channelsHint : ""
        trailing: Component {
            ZdsButton {
                objectName: "profile-open-channels-email-button"
                variant: 4
                size: 0
                label: group.page.labels.profileAddAction
                onActivated: group.page.openChannels()
            }
        }
    }
    ProfileListRow {
        objectName: "profile-telegram-row"
        glyph: "send"
        title: group.page ? group.page.labels.profileTelegramTitle : ""
        subtitle: group.page ? group.page.channelsHint : ""
        trailing: Component {
            ZdsButton {
                objectName: "profile-open-channels-telegram-button"
                variant: 4
                size: 0
                label: group.page.labels.profileAddAction
                onActivated: group.page.openChannels()
            }
        }
    }
}
