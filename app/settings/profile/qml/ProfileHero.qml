// The profile page's hero: the avatar (with the verified dot), the
// identity-verification pill, the name and the e-mail; on wide pages also the
// meta line and the three stats.
import QtQuick
import Zelvane

ZdsLivingCard {
    id: hero

    property QtObject controller
    property bool wide: false
    readonly property double avatarSize: wide ? 72 : 56

    objectName: "profile-hero-surface"
    shape: 0
    urgency: 0
    checkInState: 0
    trailingMark: true
    minContentWidth: avatarSize + 196

    Row {
        id: row
        width: parent.width
        spacing: 16

        Item {
            id: avatarBox
            width: hero.avatarSize
            height: hero.avatarSize
            anchors.verticalCenter: hero.wide ? undefined : parent.verticalCenter
            ZdsAvatar {
                objectName: "profile-avatar"
                name: hero.controller ? hero.controller.displayName : ""
                size: hero.avatarSize
            }
            Rectangle {
                objectName: "zelvane-profile-status-dot"
                visible: hero.controller ? hero.controller.verified : false
                width: 14
                height: 14
                radius: 7
                x: hero.controller && hero.controller.rightToLeft ? 0 : parent.width - width
                y: parent.height - height
                color: Zds.theme.tone(2).foreground
                border.width: 2
                border.color: Zds.theme.colors.surface
            }
        }
        Column {
            width: row.width - avatarBox.width - row.spacing
            anchors.verticalCenter: hero.wide ? undefined : parent.verticalCenter
            spacing: 0
            ProfilePill {
                objectName: "profile-kyc-pill"
                anchors.left: parent.left
                label: hero.controller ? hero.controller.badge : ""
                tone: hero.controller ? hero.controller.badgeTone : 3
            }
            Item {
                width: 1
                height: 10
            }
            ZdsText {
                objectName: "profile-display-name"
                horizontalAlignment: Text.AlignLeft
                width: parent.width
                text: hero.controller ? hero.controller.displayName : ""
                textStyle: Zds.theme.style("title")
                color: "white"
                elide: Text.ElideRight
            }
            Item {
                width: 1
                height: 2
            }
            ZdsText {
                objectName: "profile-email"
                horizontalAlignment: Text.AlignLeft
                width: parent.width
                visible: text !== ""
                text: hero.controller ? hero.controller.email : ""
                textStyle: Zds.theme.style("body")
                color: "#FFC9C0B0"
                elide: Text.ElideRight
            }
            Item {
                width: 1
                height: 6
                visible: hero.wide
            }
            ZdsText {
                objectName: "profile-hero-meta"
                horizontalAlignment: Text.AlignLeft
                width: parent.width
                visible: hero.wide && text !== ""
                text: hero.controller ? hero.controller.wideMeta : ""
                textStyle: Zds.theme.style("body")
                color: "#FFC9C0B0"
            }
            Item {
                width: 1
                height: 16
                visible: hero.wide
            }
            Flow {
                objectName: "profile-hero-stats"
                width: parent.width
                visible: hero.wide
                spacing: 24
                Repeater {
                    model: hero.controller ? hero.controller.stats : []
                    Column {
                        width: 130
                        spacing: 2
                        ZdsText {
                            width: parent.width
                            horizontalAlignment: Text.AlignLeft
                            text: modelData.label
                            textStyle: Zds.theme.style("label")
                            color: "#FFC9C0B0"
                        }
                        Row {
                            anchors.left: parent.left
                            spacing: 4
                            ZdsText {
                                id: statValue
                                objectName: "profile-stat-value"
                                text: modelData.value
                                textStyle: Zds.theme.style("headline")
                                color: "white"
                            }
                            ZdsText {
                                anchors.baseline: statValue.baseline
                                text: modelData.unit
                                textStyle: Zds.theme.style("body")
                                color: "#FFC9C0B0"
                            }
                        }
                    }
                }
            }
        }
    }
}
