// The devices page: the app bar (back, "Authorized devices"), then in a
// scrolling list with the pairing layout's page padding: the section header
// with the summary title and Add; a surface with the load state's text (a
// small spinner while loading; "Complete device access" once ready and not
// busy; Retry when offline or failed); once ready, the device rows, or the
// empty-list surface. Every text is plain text. Binds to DevicesScreen (C++)
// and starts its first load once shown.
import QtQuick
import QtQuick.Controls
import ZdsStyle
import Zelvane

Rectangle {
    id: root

    property QtObject controller
    property QtObject route
    readonly property var padding: controller ? controller.pagePadding(width) : ({ left: 20, right: 20, top: 16, bottom: 32 })

    objectName: "devices-screen"
    color: "#FFF5F4F0"
    LayoutMirroring.enabled: controller ? controller.rightToLeft : false
    LayoutMirroring.childrenInherit: true
    Component.onCompleted: if (controller) controller.start()

    Item {
        id: bar
        objectName: "devices-app-bar"
        width: parent.width
        height: 56
        ZdsIconButton {
            objectName: "devices-back"
            anchors.left: parent.left
            anchors.leftMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            glyph: "chevronRight"
            // The chevron turned back; right to left the icon mirrors it itself.
            rotation: 180
            onActivated: root.controller.back()
        }
        ZdsText {
            objectName: "devices-title"
            anchors.left: parent.left
            anchors.leftMargin: 64
            anchors.right: parent.right
            anchors.rightMargin: 20
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
            text: root.controller ? root.controller.title : ""
            textStyle: Zds.theme.style("title")
            horizontalAlignment: Text.AlignLeft
            maximumLineCount: 1
            elide: Text.ElideRight
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
    }

    Flickable {
        objectName: "devices-list"
        anchors.top: bar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        contentWidth: width
        contentHeight: content.implicitHeight + root.padding.top + root.padding.bottom
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: content
            x: root.padding.left
            y: root.padding.top
            width: root.width - root.padding.left - root.padding.right
            spacing: 16

            ZdsSectionHeader {
                objectName: "devices-summary"
                width: parent.width
                title: root.controller ? root.controller.summaryTitle : ""
                rightToLeft: root.controller ? root.controller.rightToLeft : false
                trailing: Component {
                    ZdsButton {
                        objectName: "devices-add-button"
                        label: root.controller.addLabel
                        leading: "plus"
                        variant: 0
                        size: 2
                        height: Math.max(44, implicitHeight)
                        enabled: root.controller.addEnabled
                        onActivated: root.controller.addDevice()
                    }
                }
            }

            ZdsSurface {
                objectName: "devices-state"
                width: parent.width

                Column {
                    width: parent.width
                    spacing: 12

                    Item {
                        width: parent.width
                        height: Math.max(stateText.implicitHeight, spinner.visible ? spinner.height : 0)
                        BusyIndicator {
                            id: spinner
                            objectName: "devices-loading-spinner"
                            visible: root.controller && root.controller.loadState === 0
                            running: visible
                            width: 20
                            height: 20
                            anchors.left: parent.left
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        ZdsText {
                            id: stateText
                            objectName: "devices-state-text"
                            anchors.left: spinner.visible ? spinner.right : parent.left
                            anchors.leftMargin: spinner.visible ? 12 : 0
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            textFormat: Text.PlainText
                            text: root.controller ? root.controller.stateText : ""
                            textStyle: Zds.theme.style("secondary")
                            horizontalAlignment: Text.AlignLeft
                            wrapMode: Text.Wrap
                        }
                    }
                    ZdsButton {
                        objectName: "devices-complete-access-button"
                        visible: root.controller && root.controller.showsCompleteAccess
                        anchors.left: parent.left
                        label: root.controller ? root.controller.completeAccessLabel : ""
                        leading: "shieldCheck"
                        variant: 3
                        size: 0
                        onActivated: root.controller.addDevice()
                    }
                    ZdsButton {
                        objectName: "devices-retry-button"
                        visible: root.controller && root.controller.showsRetry
                        anchors.left: parent.left
                        label: root.controller ? root.controller.retryLabel : ""
                        leading: "refresh"
                        variant: 4
                        size: 0
                        onActivated: root.controller.retry()
                    }
                }
            }

            ZdsSurface {
                objectName: "devices-rows"
                visible: root.controller && root.controller.ready && root.controller.rows.length > 0
                width: parent.width

                ZdsList {
                    width: parent.width
                    Repeater {
                        model: root.controller ? root.controller.rows : []
                        DeviceRow {
                            row: modelData
                            controller: root.controller
                        }
                    }
                }
            }

            ZdsSurface {
                objectName: "devices-empty"
                visible: root.controller && root.controller.ready && root.controller.rows.length === 0
                width: parent.width

                Column {
                    width: parent.width
                    spacing: 4
                    ZdsText {
                        width: parent.width
                        textFormat: Text.PlainText
                        text: root.controller ? root.controller.emptyTitle : ""
                        textStyle: Zds.theme.style("bodyStrong")
                        horizontalAlignment: Text.AlignLeft
                    }
                    ZdsText {
                        width: parent.width
                        textFormat: Text.PlainText
                        text: root.controller ? root.controller.emptyBody : ""
                        textStyle: Zds.theme.style("secondary")
                        horizontalAlignment: Text.AlignLeft
                        wrapMode: Text.Wrap
                    }
                }
            }
        }
    }
}
