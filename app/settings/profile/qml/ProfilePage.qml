// The profile destination: the hero, the shell's account actions, the
// sections (one stack on narrow pages; two columns from 760 px of width) and
// the shell's sign-out button, in one scroll. Binds to ProfilePage; the shell
// hands in its account-actions and sign-out views.
import QtQuick
import QtQuick.Controls
import Zelvane

Flickable {
    id: profilePage
    objectName: "profile-settings-scroll-view"

    property QtObject controller
    property QtObject shell
    property Component accountActions: null
    property Component signOut: null
    // What the shell's floating dock covers at the bottom.
    property double bottomClearance: 0
    readonly property bool wide: controller ? controller.isWide(width) : false

    LayoutMirroring.enabled: controller ? controller.rightToLeft : false
    LayoutMirroring.childrenInherit: true
    clip: true
    contentWidth: width
    contentHeight: content.height + content.y + 32 + bottomClearance
    implicitHeight: contentHeight
    boundsBehavior: Flickable.StopAtBounds
    flickableDirection: Flickable.VerticalFlick
    ScrollBar.vertical: ScrollBar {}

    Column {
        id: content
        x: 20
        y: profilePage.wide ? 24 : 16
        width: profilePage.width - 40
        spacing: 0

        ProfileHero {
            objectName: "profile-hero"
            width: parent.width
            controller: profilePage.controller
            wide: profilePage.wide
        }
        Item {
            width: 1
            height: 16
        }
        Loader {
            objectName: "profile-account-actions"
            width: parent.width
            active: profilePage.accountActions !== null
            sourceComponent: profilePage.accountActions
        }
        Loader {
            objectName: "profile-sections"
            width: parent.width
            sourceComponent: profilePage.wide ? wideGrid : sectionStack
        }
        Loader {
            objectName: "profile-sign-out"
            width: parent.width
            active: profilePage.signOut !== null
            sourceComponent: profilePage.signOut
        }
    }

    Component {
        id: sectionStack
        Column {
            objectName: "profile-section-stack"
            spacing: 16
            Repeater {
                model: profilePage.controller ? profilePage.controller.sections : []
                ProfileSectionSlot {
                    width: parent.width
                    name: modelData
                    page: profilePage.controller
                }
            }
        }
    }
    Component {
        id: wideGrid
        Row {
            id: grid
            objectName: "profile-wide-grid"
            spacing: 20
            readonly property double columnWidth: (width - spacing) / 2
            Column {
                objectName: "profile-left-column"
                width: grid.columnWidth
                spacing: 16
                Repeater {
                    model: profilePage.controller ? profilePage.controller.leftSections : []
                    ProfileSectionSlot {
                        width: parent.width
                        name: modelData
                        page: profilePage.controller
                    }
                }
            }
            Column {
                objectName: "profile-right-column"
                width: grid.columnWidth
                spacing: 16
                Repeater {
                    model: profilePage.controller ? profilePage.controller.rightSections : []
                    ProfileSectionSlot {
                        width: parent.width
                        name: modelData
                        page: profilePage.controller
                    }
                }
            }
        }
    }
}
