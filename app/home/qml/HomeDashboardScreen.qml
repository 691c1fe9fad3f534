// The Home destination: one scrolling page, wide from 760 px (28 px margins)
// and narrow below (20 px). Wide: the heading with its breadcrumb, the hero
// card with the total, the devices card, then two columns (5:4, 16 px apart):
// the shortcuts as tiles; the beneficiaries above the next verification.
// Narrow: the hero card, the devices card, the masked total card, the
// shortcuts as a list, the beneficiaries and the next verification. Binds to
// HomeDashboardScreenController.
import QtQuick
import Zelvane

Flickable {
    id: root

    property QtObject controller
    readonly property bool wide: controller.wide(width)
    readonly property double margin: wide ? 28 : 20
    readonly property double contentWidth: Math.max(0, width - 2 * margin)
    readonly property double startWidth: (contentWidth - 16) * 5 / 9
    readonly property double endWidth: contentWidth - 16 - startWidth

    objectName: "home-dashboard-screen"
    contentHeight: page.implicitHeight + 2 * 24
    boundsBehavior: Flickable.StopAtBounds
    clip: true
    LayoutMirroring.enabled: controller.rightToLeft
    LayoutMirroring.childrenInherit: true

    Column {
        id: page
        x: root.margin
        y: 24
        width: root.contentWidth
        spacing: 16

        Column {
            objectName: "home-dashboard-heading"
            visible: root.wide
            width: parent.width
            spacing: 4
            ZdsText {
                width: parent.width
                text: root.controller.pageTitle
                textStyle: Zds.theme.style("headline")
                horizontalAlignment: Text.AlignLeft
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            ZdsText {
                width: parent.width
                text: root.controller.breadcrumb
                textStyle: Zds.theme.style("secondary")
                horizontalAlignment: Text.AlignLeft
            }
        }

        HomeDashboardHeroCard {
            width: parent.width
            controller: root.controller
            withWealth: root.wide
        }

        HomeDashboardDevicesCard {
            width: parent.width
            controller: root.controller
        }

        HomeDashboardTotalCard {
            visible: !root.wide
            width: parent.width
            controller: root.controller
        }

        HomeDashboardNavigation {
            visible: !root.wide
            width: parent.width
            controller: root.controller
            grid: false
        }

        HomeDashboardCirclePreview {
            visible: !root.wide
            width: parent.width
            controller: root.controller
        }

        HomeDashboardNextVerificationCard {
            visible: !root.wide
            width: parent.width
            controller: root.controller
        }

        Row {
            objectName: "home-dashboard-columns"
            visible: root.wide
            width: parent.width
            spacing: 16
            HomeDashboardNavigation {
                objectName: "home-dashboard-start-column"
                width: root.startWidth
                controller: root.controller
                grid: true
            }
            Column {
                objectName: "home-dashboard-end-column"
                width: root.endWidth
                spacing: 16
                HomeDashboardCirclePreview {
                    width: parent.width
                    controller: root.controller
                }
                HomeDashboardNextVerificationCard {
                    width: parent.width
                    controller: root.controller
                }
            }
        }
    }
}
