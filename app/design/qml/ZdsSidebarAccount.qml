// The account block of the sidebar: avatar, name and status badge; one
// button labelled with the account's spoken label.
import QtQuick
import Zelvane

Item {
    id: root
    property ZdsAccountSummary summary
    readonly property bool rightToLeft: Zds.rightToLeft
    LayoutMirroring.enabled: rightToLeft
    LayoutMirroring.childrenInherit: true
    objectName: "sidebarAccount"
    implicitHeight: row.height + 16
    height: implicitHeight
    Accessible.role: Accessible.Button
    Accessible.name: summary ? summary.semanticLabel : ""
    Accessible.onPressAction: if (summary)
        summary.tap()

    ZdsTapTarget {
        anchors.fill: parent
        tappable: true
        radius: 10
        focusRingOffset: 2
        onTapped: if (root.summary)
            root.summary.tap()

        Row {
            id: row
            x: 8
            y: 8
            width: parent.width - 16
            spacing: 10
            ZdsAvatar {
                anchors.verticalCenter: parent.verticalCenter
                name: root.summary ? root.summary.displayName : ""
                size: 32
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 42
                spacing: 2
                Text {
                    objectName: "accountName"
                    width: parent.width
                    text: root.summary ? root.summary.displayName : ""
                    font: ZdsShellRules.labelFont(Zds.theme, "navLabel", 13.5, 600, Zds.textScale)
                    color: "#FF0E0D0B"
                    lineHeightMode: Text.FixedHeight
                    lineHeight: ZdsShellRules.labelLineHeight(Zds.theme, "navLabel", 13.5, Zds.textScale)
                    horizontalAlignment: Text.AlignLeft
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    Accessible.ignored: true
                }
                Loader {
                    objectName: "statusBadge"
                    x: root.rightToLeft ? parent.width - width : 0
                    sourceComponent: root.summary ? root.summary.statusBadge : null
                }
            }
        }
    }
}
