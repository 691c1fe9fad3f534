// The tracked tickets: only a centred spinner while the first list loads;
// otherwise the header with its refresh button and either "No tracked
// tickets yet." or the first five tickets, each row with its latest reply
// (two lines at most) below it. Tapping a ticket opens its dialog.
import QtQuick
import QtQuick.Controls
import Zelvane

Column {
    id: root

    property QtObject controller
    readonly property var texts: root.controller ? root.controller.texts : ({})
    readonly property var rows: root.controller ? root.controller.rows : []

    objectName: "support-ticket-list"
    spacing: 8

    Item {
        width: root.width
        height: 48
        visible: root.controller ? root.controller.showsSpinnerOnly : false

        BusyIndicator {
            objectName: "support-ticket-list-spinner"
            anchors.centerIn: parent
            width: 28
            height: 28
            running: parent.visible
        }
    }
    Item {
        objectName: "support-ticket-list-header"
        width: root.width
        height: Math.max(trackedTitle.implicitHeight, refreshButton.implicitHeight)
        visible: root.controller ? !root.controller.showsSpinnerOnly : false

        ZdsText {
            id: trackedTitle

            anchors.left: parent.left
            anchors.right: refreshButton.left
            anchors.verticalCenter: parent.verticalCenter
            text: root.texts.trackedTitle || ""
            textStyle: Zds.theme.style("bodyStrong")
            horizontalAlignment: Text.AlignLeft
        }
        ZdsIconButton {
            id: refreshButton

            objectName: "support-ticket-refresh"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            glyph: "refresh"
            tooltip: root.texts.refreshTooltip || ""
            enabled: root.controller ? !root.controller.loading : false
            onActivated: root.controller.refresh()
        }
    }
    ZdsText {
        objectName: "support-ticket-empty"
        width: root.width
        visible: root.controller ? !root.controller.showsSpinnerOnly && root.rows.length === 0 : false
        text: root.texts.noTickets || ""
        textStyle: Zds.theme.style("secondary")
        horizontalAlignment: Text.AlignLeft
    }
    Repeater {
        model: root.controller && !root.controller.showsSpinnerOnly ? root.rows : []

        Column {
            required property var modelData
            required property int index

            objectName: "support-ticket-row-" + index
            width: root.width
            spacing: 0

            ProfileListRow {
                width: parent.width
                glyph: "message"
                title: modelData.title
                subtitle: modelData.subtitle
                pressable: true
                trailing: Component {
                    ProfilePill {
                        label: modelData.replyCount
                        tone: 0
                    }
                }
                onPressed: root.controller.openTicket(index)
            }
            ZdsText {
                objectName: "support-ticket-latest-reply"
                // Lined up with the row's text, after the glyph tile.
                anchors.left: parent.left
                anchors.leftMargin: 48
                anchors.right: parent.right
                visible: modelData.latestReply !== ""
                text: modelData.latestReply
                textStyle: Zds.theme.style("secondary")
                textFormat: Text.PlainText
                maximumLineCount: 2
                elide: Text.ElideRight
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignLeft
            }
        }
    }
}
