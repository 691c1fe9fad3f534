// The alive-check screen: the public top bar, then a column of at most 560 px,
// centred: the living card (pulse mark) with the title, the body and, while
// busy, a spinner; under it, after a failure, the notice and either
// "Restore check-in" (disabled while busy) or "Try again". Binds to
// OwnerAliveCheckScreen (C++); starts the flow after its first frame.
import QtQuick
import ZdsStyle
import Zelvane

Flickable {
    id: root

    property QtObject controller
    property QtObject route

    objectName: "owner-alive-check-screen"
    clip: true
    contentWidth: width
    contentHeight: page.height + 40
    boundsBehavior: Flickable.StopAtBounds
    flickableDirection: Flickable.VerticalFlick

    Component.onCompleted: controller.viewShown()

    readonly property var layout: ZelvanePublicPageRules.page(width, ZelvanePublicPageRules.Form)

    Column {
        id: page
        x: root.layout.sideMargin
        y: 12
        width: Math.max(0, root.width - 2 * root.layout.sideMargin)
        spacing: 0

        ZelvaneGlobalTopBar {
            width: parent.width
            locale: root.controller.localeTag
            variant: "unauth"
            rightToLeft: root.controller.rightToLeft
            onLocaleSelected: (tag) => root.controller.changeLocale(tag)
        }
        Item { width: 1; height: root.layout.gapBelowBar }

        Column {
            id: column
            objectName: "owner-alive-column"
            width: Math.min(560, parent.width)
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 16

            ZdsLivingCard {
                id: card
                objectName: "owner-alive-card"
                width: parent.width
                shape: 6
                trailingMark: true
                checkInState: root.controller.confirmed ? 2 : 0
                announcement: root.controller.title
                intensity: root.controller.confirmed ? 1 : 0.6

                Column {
                    width: parent ? parent.width : 0
                    spacing: 8
                    ZdsText {
                        objectName: "owner-alive-title"
                        width: parent.width
                        text: root.controller.title
                        textStyle: Zds.theme.style("sectionTitle")
                        color: "#FFF5EAD0"
                        Accessible.role: Accessible.Heading
                    }
                    ZdsText {
                        objectName: "owner-alive-body"
                        width: parent.width
                        text: root.controller.body
                        textStyle: Zds.theme.style("body")
                        color: "#B3F5EAD0"
                    }
                    Item {
                        width: parent.width
                        height: root.controller.busy ? 40 : 0
                        visible: root.controller.busy
                        BusyIndicator {
                            objectName: "owner-alive-spinner"
                            running: root.controller.busy
                            width: 32
                            height: 32
                            x: root.controller.rightToLeft ? parent.width - width : 0
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                }
            }

            ZdsNotice {
                objectName: "owner-alive-notice"
                visible: root.controller.hasError
                width: parent.width
                message: root.controller.errorText
                tone: root.controller.noticeTone
            }

            ZdsButton {
                objectName: "owner-alive-z7-restore-action"
                visible: root.controller.hasError && root.controller.showsRestoreAction
                enabled: !root.controller.busy
                label: root.controller.restoreLabel
                variant: 0
                onActivated: root.controller.restore()
            }

            ZdsButton {
                objectName: "owner-alive-retry-action"
                visible: root.controller.hasError && !root.controller.showsRestoreAction
                label: root.controller.retryLabel
                leading: "refresh"
                variant: 0
                onActivated: root.controller.retry()
            }
        }
    }
}
